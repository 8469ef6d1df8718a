// How far a new user has come: the microphone granted, then a first
// dictation that landed. The step only moves forward and is kept on this
// computer. The main window has no card that shows it (a card would need the
// ids onboardCard, onboardTitle, onboardBody, onboardControls, onboardNext and
// onboardDismiss), so the step is only kept; nothing else reads it.

import type { SessionResult } from "../dictation/corrections";

export const onboardingSteps = ["mic", "try", "celebrate", "done"] as const;
export type OnboardingStep = (typeof onboardingSteps)[number];
export const onboardingKey = "lm-onboarding";

export interface OnboardingDeps {
  storage: Pick<Storage, "getItem" | "setItem">;
}

export interface OnboardingStart {
  /** The hold binding now in force. */
  currentBinding: () => string;
  /** Whether the engine is live. */
  isLive: () => boolean;
  micAlreadyGranted: boolean;
}

export function readStep(storage: Pick<Storage, "getItem">): OnboardingStep {
  try {
    const stored = storage.getItem(onboardingKey);
    return onboardingSteps.find((s) => s === stored) ?? "mic";
  } catch {
    return "mic";
  }
}

export class Onboarding {
  private readonly deps: OnboardingDeps;
  private current: OnboardingStep = "mic";

  constructor(deps: OnboardingDeps) {
    this.deps = deps;
  }

  /** The step reached. */
  step(): OnboardingStep {
    return this.current;
  }

  /** The binding and the engine's state would word a card; with none on the page only the grant counts. */
  initOnboarding(given: OnboardingStart): void {
    this.current = readStep(this.deps.storage);
    if (this.current === "mic" && given.micAlreadyGranted) this.move("try");
  }

  noteMicGranted(): void {
    if (this.current === "mic") this.move("try");
  }

  noteDictationResult(result: Pick<SessionResult, "text">): void {
    if (this.current === "try" && result.text.trim() !== "") this.move("celebrate");
  }

  /** The engine's repaints call this; there is no card to repaint. */
  refreshOnboarding(): void {
    // Nothing is drawn: see the file's head.
  }

  private move(next: OnboardingStep): void {
    this.current = next;
    try {
      this.deps.storage.setItem(onboardingKey, next);
    } catch {
      // A full storage only means the step is asked again at the next start.
    }
  }
}
