import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { type MediaPlatform, listAudioInputs } from "../../src/main/dictation/mediaPlatform";
import {
  LoopbackOnlyError,
  allInputsLoopback,
  classifyActiveInput,
  isLoopbackOnlyError,
  isMicError,
  micErrorKind,
} from "../../src/main/dictation/micInputs";

describe("microphone errors and the loopback guard", () => {
  test("error names map to kinds", () => {
    const named = (name?: string) => Object.assign(new Error("x"), name ? { name } : {});
    const cases: [unknown, boolean, string][] = [
      [named("NotFoundError"), true, "no_device"],
      [named("DevicesNotFoundError"), true, "no_device"],
      [named("NotAllowedError"), true, "permission_blocked"],
      [named("SecurityError"), true, "permission_blocked"],
      [named("NotReadableError"), true, "cant_open"],
      [named("TrackStartError"), true, "cant_open"],
      [named("AbortError"), true, "cant_open"],
      [named("OverconstrainedError"), true, "device_gone"],
      [named("ConstraintNotSatisfiedError"), true, "cant_open"],
      [named("TypeError"), false, "cant_open"],
      [{ message: "no name" }, false, "cant_open"],
      [null, false, "cant_open"],
      [{ name: "toString" }, false, "cant_open"],
    ];
    for (const [error, mic, kind] of cases) {
      assert.equal(isMicError(error), mic, JSON.stringify(error));
      assert.equal(micErrorKind(error), kind, JSON.stringify(error));
    }
  });

  test("inputs that record the computer's sound", () => {
    const mix = { deviceId: "1", label: "Stereo Mix (Realtek Audio)" };
    const mic = { deviceId: "2", label: "Microphone (USB)" };
    const unnamed = { deviceId: "3", label: "  " };
    assert.equal(classifyActiveInput("STEREO MIX (Realtek Audio)", [mix, mic]), "loopback_but_real_mic");
    assert.equal(classifyActiveInput("Stereo Mix (Realtek Audio)", [mix]), "loopback_only");
    assert.equal(classifyActiveInput("Stereo Mix (Realtek Audio)", []), "loopback_only");
    assert.equal(classifyActiveInput("Stereo Mix", [mix, unnamed]), "loopback_only");
    assert.equal(classifyActiveInput("", [mix]), "ok");
    assert.equal(classifyActiveInput("CABLE Output (VB-Audio Virtual Cable)", [mic]), "loopback_but_real_mic");
    assert.equal(allInputsLoopback([]), false);
    assert.equal(allInputsLoopback([{ deviceId: "a", label: "" }, { deviceId: "b", label: "" }]), false);
    assert.equal(allInputsLoopback([mix, { deviceId: "v", label: "Voicemeeter Out B1" }]), true);
    assert.equal(allInputsLoopback([mix, unnamed]), false);
  });

  test("the loopback-only error", () => {
    const error = new LoopbackOnlyError("Stereo Mix");
    assert.equal(error.message, "loopback-only: the only usable input is a loopback (Stereo Mix)");
    assert.equal(error.name, "LoopbackOnlyError");
    assert.equal(isLoopbackOnlyError(error), true);
    assert.equal(isLoopbackOnlyError({ isLoopbackOnly: true }), true);
    assert.equal(isLoopbackOnlyError({ isLoopbackOnly: "true" }), false);
  });

  test("listing inputs keeps audio inputs with an id and never fails", async () => {
    const platform = (devices: () => Promise<{ kind: string; deviceId: string; label: string }[]>) =>
      ({ enumerateDevices: devices }) as unknown as MediaPlatform;
    const listed = await listAudioInputs(
      platform(() =>
        Promise.resolve([
          { kind: "audioinput", deviceId: "a", label: "Mic" },
          { kind: "videoinput", deviceId: "v", label: "Cam" },
          { kind: "audioinput", deviceId: "", label: "hidden" },
          { kind: "audiooutput", deviceId: "o", label: "Speakers" },
        ]),
      ),
    );
    assert.deepEqual(listed, [{ deviceId: "a", label: "Mic" }]);
    assert.deepEqual(await listAudioInputs(platform(() => Promise.reject(new Error("denied")))), []);
  });
});
