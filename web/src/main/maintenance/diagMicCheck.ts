// The microphone check: the list of inputs, the loopback guard, the chosen
// microphone opened, and two seconds of its level drawn on the row's bar. A
// microphone that hears nothing is amber.

import type { CaptureStream } from "../dictation/mediaPlatform";
import { allInputsLoopback, micErrorKind } from "../dictation/micInputs";
import { micErrorText } from "../shared/definitions";
import { diagTimings, failureReason, type CheckResult, type DiagDeps, type DiagPlatform, type Fix, type MeterContext, type ReportFault } from "./diagDeps";

export interface MicCheckIo {
  /** Draws the row's level bar, 0 to 100 percent. */
  level(percent: number): void;
}

/** The peak RMS over the metering time, or null when the meter could not run. */
export async function measurePeak(
  platform: DiagPlatform,
  stream: CaptureStream,
  io: MicCheckIo,
  reportFault: ReportFault,
): Promise<number | null> {
  let context: MeterContext | null = null;
  try {
    context = platform.createAudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = 512;
    context.createMediaStreamSource(stream).connect(analyser);
    const bytes = new Uint8Array(512);
    let peak = 0;
    const meterContext = context;
    await new Promise<void>((resolve) => {
      const started = platform.now();
      const poll = (): void => {
        try {
          analyser.getByteTimeDomainData(bytes);
          let sum = 0;
          for (const b of bytes) sum += ((b - 128) / 128) ** 2;
          const rms = Math.sqrt(sum / bytes.length);
          peak = Math.max(peak, rms);
          io.level(Math.min(100, Math.round(rms * 280)));
        } catch {
          // One unreadable frame leaves the peak as it was.
        }
        if (platform.now() - started >= diagTimings.meterMs) resolve();
        else platform.setTimeout(poll, diagTimings.meterEveryMs);
      };
      platform.setTimeout(poll, diagTimings.meterEveryMs);
    });
    io.level(0);
    await meterContext.close().catch(() => undefined);
    return peak;
  } catch (error) {
    reportFault(error, "desktop.diag.micMeter");
    io.level(0);
    if (context) await context.close().catch(() => undefined);
    return null;
  }
}

export async function checkMicrophone(
  deps: Pick<DiagDeps, "callbacks" | "platform" | "reportFault">,
  io: MicCheckIo,
): Promise<CheckResult> {
  const { callbacks, platform, reportFault } = deps;
  const choose: Fix = { label: "Choose microphone", run: () => callbacks.openMicPicker() };
  let devices: readonly { kind: string; deviceId: string; label: string }[];
  try {
    devices = await platform.enumerateDevices();
  } catch (error) {
    reportFault(error, "desktop.diag.micList");
    return { status: "fail", detail: `Couldn't read your microphone list: ${failureReason(error)}.`, fix: choose };
  }
  const inputs = devices.filter((d) => d.kind === "audioinput" && d.deviceId !== "");
  if (inputs.length === 0) return { status: "fail", detail: micErrorText("no_device"), fix: choose };
  if (allInputsLoopback(inputs)) return { status: "fail", detail: micErrorText("loopback_only"), fix: choose };

  const wanted = callbacks.getSettings().input_device_id;
  let stream: CaptureStream;
  try {
    stream = await platform.getUserMedia({ audio: wanted === "" ? true : { deviceId: { exact: wanted } } });
  } catch (error) {
    const kind = micErrorKind(error);
    if (kind === "permission_blocked") {
      return {
        status: "fail",
        detail: micErrorText(kind),
        fix: { label: "Enable microphone", run: () => callbacks.requestMicPermission() },
      };
    }
    if (kind !== "device_gone") reportFault(error, "desktop.diag.micOpen");
    return { status: "fail", detail: micErrorText(kind), fix: choose };
  }
  let peak: number | null;
  try {
    peak = await measurePeak(platform, stream, io, reportFault);
  } finally {
    for (const track of stream.getTracks()) track.stop();
  }
  if (peak === null) return { status: "pass", detail: "Microphone works. (Couldn't show the live level here.)" };
  if (peak < diagTimings.silentPeak) {
    return { status: "warn", detail: "Microphone is on, but it's hearing nothing. Check it isn't muted.", fix: choose };
  }
  return { status: "pass", detail: "Microphone works, and it's picking up sound." };
}
