// The main window's update chip: "Mirevo <version> is ready to install." with
// "Install now" and "Later". The version whose chip the user put away
// ("Later", or "Not now" on What's new) keeps it hidden until the next start;
// only a newer version brings it back.

export interface UpdateChip {
  chip: HTMLElement;
  message: HTMLElement;
  install: HTMLElement;
  later: HTMLElement;
}

export const chipTexts = Object.freeze({
  initial: "A newer version of Mirevo is ready to install.",
  ready: (version: string) => `Mirevo ${version} is ready to install.`,
});

export interface ChipDeps {
  /** The chip's elements; null leaves the chip out. */
  chip: UpdateChip | null;
  /** The version found, if any. */
  foundVersion(): string | null;
  /** "Install now". */
  install(): void;
}

export class UpdateChipOffer {
  private readonly deps: ChipDeps;
  private declinedVersion: string | null = null;

  constructor(deps: ChipDeps) {
    this.deps = deps;
  }

  /** Once, at the flow's start: the chip's buttons. */
  wire(): void {
    const chip = this.deps.chip;
    if (!chip) return;
    chip.install.addEventListener("click", () => this.deps.install());
    chip.later.addEventListener("click", () => this.decline());
  }

  hide(): void {
    if (this.deps.chip) this.deps.chip.chip.hidden = true;
  }

  /** Puts the chip away for the version found. */
  decline(): void {
    const version = this.deps.foundVersion();
    if (version !== null) this.declinedVersion = version;
    this.hide();
  }

  show(version: string): void {
    const chip = this.deps.chip;
    if (!chip || version === this.declinedVersion) return;
    chip.message.textContent = chipTexts.ready(version);
    chip.chip.hidden = false;
  }
}
