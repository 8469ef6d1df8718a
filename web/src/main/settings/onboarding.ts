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

export function createOnboarding(deps: OnboardingDeps) {
  let step: OnboardingStep = "mic";

  function move(next: OnboardingStep): void {
    step = next;
    try {
      deps.storage.setItem(onboardingKey, next);
    } catch {
      // A full storage only means the step is asked again at the next start.
    }
  }

  /** The binding and the engine's state would word a card; with none on the page only the grant counts. */
  function initOnboarding(given: OnboardingStart): void {
    step = readStep(deps.storage);
    if (step === "mic" && given.micAlreadyGranted) move("try");
  }

  function noteMicGranted(): void {
    if (step === "mic") move("try");
  }

  function noteDictationResult(result: Pick<SessionResult, "text">): void {
    if (step === "try" && result.text.trim() !== "") move("celebrate");
  }

  /** The engine's repaints call this; there is no card to repaint. */
  function refreshOnboarding(): void {
    // Nothing is drawn: see the file's head.
  }

  return { initOnboarding, noteMicGranted, noteDictationResult, refreshOnboarding, step: (): OnboardingStep => step };
}
