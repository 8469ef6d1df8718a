// The audio that goes on the wire and into saved recordings: 16 kHz mono
// 16-bit PCM WAV pieces, each a complete RIFF file with a 44-byte header.

export const wavHeaderBytes = 44;
/** The rate of every piece the page builds, sends or stores. */
export const pieceRate = 16000;

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

export function wavHeader(dataLength: number, rate: number): Uint8Array {
  const header = new Uint8Array(wavHeaderBytes);
  const view = new DataView(header.buffer);
  writeAscii(view, 0, "RIFF");
  view.setUint32(4, 36 + dataLength, true);
  writeAscii(view, 8, "WAVE");
  writeAscii(view, 12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeAscii(view, 36, "data");
  view.setUint32(40, dataLength, true);
  return header;
}

const hostIsLittleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

function toPcm16(sample: number): number {
  const s = sample < -1 ? -1 : sample > 1 ? 1 : sample;
  // NaN falls through the clamp; `| 0` turns it into silence and truncates toward zero.
  return (s < 0 ? s * 32768 : s * 32767) | 0;
}

export function buildWav(samples: ArrayLike<number>, rate: number): Uint8Array {
  const count = samples.length;
  const wav = new Uint8Array(wavHeaderBytes + count * 2);
  wav.set(wavHeader(count * 2, rate), 0);
  if (hostIsLittleEndian) {
    // The header is 44 bytes, so the data starts 2-byte aligned.
    const pcm = new Int16Array(wav.buffer, wavHeaderBytes, count);
    for (let i = 0; i < count; i++) pcm[i] = toPcm16(samples[i] as number);
  } else {
    const view = new DataView(wav.buffer);
    for (let i = 0; i < count; i++) view.setInt16(wavHeaderBytes + i * 2, toPcm16(samples[i] as number), true);
  }
  return wav;
}

/** Joins WAV pieces into one; the pieces' own headers are not read. */
export function mergeWavPieces(pieces: readonly Uint8Array[], rate: number = pieceRate): Uint8Array {
  const withAudio = pieces.filter((p) => p.length > wavHeaderBytes);
  const dataLength = withAudio.reduce((sum, p) => sum + p.length - wavHeaderBytes, 0);
  const merged = new Uint8Array(wavHeaderBytes + dataLength);
  merged.set(wavHeader(dataLength, rate), 0);
  let offset = wavHeaderBytes;
  for (const piece of withAudio) {
    merged.set(piece.subarray(wavHeaderBytes), offset);
    offset += piece.length - wavHeaderBytes;
  }
  return merged;
}

/**
 * Box-average down-sampling; never up. Output k averages the inputs from
 * floor(k·ratio) up to floor((k+1)·ratio). With whole-number rates the window
 * edges are stepped in integers, so they are exact however long the recording.
 */
export function downsample(samples: Float32Array, fromRate: number, toRate: number): Float32Array {
  if (toRate >= fromRate) return samples;
  const n = samples.length;
  if (!Number.isInteger(fromRate) || !Number.isInteger(toRate)) return downsampleByRatio(samples, fromRate / toRate);
  const out = new Float32Array(Math.floor((n * toRate) / fromRate));
  // edge(k + 1) = edge(k) + whole, plus one whenever the fractional parts carry.
  const whole = Math.floor(fromRate / toRate);
  const part = fromRate % toRate;
  let start = 0;
  let carry = 0;
  for (let k = 0; k < out.length; k++) {
    let end = start + whole;
    carry += part;
    if (carry >= toRate) {
      end++;
      carry -= toRate;
    }
    let sum = 0;
    for (let i = start; i < end; i++) sum += samples[i] as number;
    out[k] = sum / (end - start);
    start = end;
  }
  return out;
}

function downsampleByRatio(samples: Float32Array, ratio: number): Float32Array {
  const n = samples.length;
  const out = new Float32Array(Math.floor(n / ratio));
  for (let k = 0; k < out.length; k++) {
    const start = Math.floor(k * ratio);
    const end = Math.min(Math.floor((k + 1) * ratio), n);
    let sum = 0;
    for (let i = start; i < end; i++) sum += samples[i] as number;
    out[k] = end > start ? sum / (end - start) : 0;
  }
  return out;
}
