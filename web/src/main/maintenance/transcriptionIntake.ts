// The file the user brings and what it costs: the output and correction
// choices, the page's bounds, the token cost of a length, the labels of a
// size and a length, and the length read from the file's metadata. Pure rules
// but the last, which reads the file through an audio element.

export const outputChoices: readonly { id: string; label: string }[] = Object.freeze([
  { id: "yiddish", label: "Yiddish" },
  { id: "yiddish_mixed", label: "Yiddish + English" },
  { id: "english", label: "English" },
]);

export const correctionChoices: readonly { id: string; label: string }[] = Object.freeze([
  { id: "off", label: "None (raw transcript)" },
  { id: "grammar", label: "Grammar only" },
  { id: "format", label: "Format (punctuation + paragraphs)" },
  { id: "rewrite", label: "Rewrite the style" },
]);

/** The page's bounds: the token rate, when a job counts as slow or stuck, how far
 * along a job may still be cancelled, the waits between list reads, the
 * commit's retry, and how long "Copied" shows. */
export const transcriptionLimits = Object.freeze({
  tokensPerSecond: 10,
  slowMs: 45_000,
  stuckMs: 150_000,
  cancelUpToProgress: 15,
  smallerFileFromBalance: 3_000,
  firstPollMs: 1_500,
  pollGrowth: 1.4,
  maxPollMs: 8_000,
  commitRetryMs: 1_200,
  copiedMs: 1_400,
});

export function estimateCost(durationSec: number | null): number | null {
  if (durationSec === null || !(durationSec > 0)) return null;
  return Math.max(1, Math.ceil(durationSec * transcriptionLimits.tokensPerSecond));
}

export function canAfford(cost: number | null, balance: number, unlimited: boolean): boolean {
  return unlimited || cost === null || cost <= balance;
}

function grouped(n: number): string {
  return n.toLocaleString("en-US");
}

/** Whether the balance covers the chosen file at its length. */
export function coversFile(chosen: { durationSec: number | null; balance: number; unlimited: boolean }): boolean {
  return canAfford(estimateCost(chosen.durationSec), chosen.balance, chosen.unlimited);
}

export function costLine(cost: number | null, balance: number, unlimited: boolean): string {
  const rest = unlimited ? "Unlimited" : `${grouped(balance)} left`;
  return cost === null ? `Cost measured after transcribing · ${rest}` : `About ${grouped(cost)} tokens · ${rest}`;
}

export function notEnoughText(needed: number, balance: number): string {
  return `Not enough tokens: this needs about ${grouped(needed)}, you have ${grouped(balance)}.`;
}

/** The note under the cost, and whether it is a warning. */
export function costNote(cost: number | null, balance: number, unlimited: boolean): { text: string; warn: boolean } {
  if (unlimited) return { text: "Included in your plan.", warn: false };
  if (cost !== null && cost > balance) return { text: notEnoughText(cost, balance), warn: true };
  return { text: "Transcribing uses your tokens.", warn: false };
}

export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

export function lengthLabel(durationSec: number | null): string {
  if (durationSec === null || !Number.isFinite(durationSec)) return "";
  const total = Math.round(durationSec);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export function fileLine(bytes: number, durationSec: number | null): string {
  const length = lengthLabel(durationSec);
  return length === "" ? sizeLabel(bytes) : `${sizeLabel(bytes)} · ${length}`;
}

/** The file's length from an audio element that reads only the metadata. */
export function probeDurationWith(doc: Document, objectUrls: Pick<typeof URL, "createObjectURL" | "revokeObjectURL">) {
  return (file: File): Promise<number | null> =>
    new Promise((resolve) => {
      const probe = doc.createElement("audio");
      probe.preload = "metadata";
      const url = objectUrls.createObjectURL(file);
      const done = (length: number | null): void => {
        objectUrls.revokeObjectURL(url);
        probe.removeAttribute("src");
        resolve(length);
      };
      probe.addEventListener("loadedmetadata", () => {
        const length = probe.duration;
        done(Number.isFinite(length) && length > 0 ? length : null);
      });
      probe.addEventListener("error", () => done(null));
      probe.src = url;
    });
}
