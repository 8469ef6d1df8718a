// The audio graph of a capture: the microphone's stream into a processor
// that hands each block of samples on and writes nothing to its output, so
// nothing is heard.

import type { CaptureContext, CaptureNode, CaptureProcessor, CaptureStream } from "./mediaPlatform";

export class CaptureGraph {
  processor: CaptureProcessor | null = null;
  private source: CaptureNode | null = null;

  /** Whether a capture's processor is attached. */
  attached(): boolean {
    return this.processor !== null;
  }

  attach(ctx: CaptureContext, stream: CaptureStream, blockSize: number, onBlock: (block: Float32Array) => void): void {
    const source = ctx.createMediaStreamSource(stream);
    const processor = ctx.createScriptProcessor(blockSize, 1, 1);
    processor.onaudioprocess = (event) => onBlock(event.inputBuffer.getChannelData(0));
    source.connect(processor);
    processor.connect(ctx.destination);
    this.source = source;
    this.processor = processor;
  }

  detach(): void {
    const { processor, source } = this;
    if (processor) processor.onaudioprocess = null;
    try {
      processor?.disconnect();
    } catch {
      // Already disconnected.
    }
    try {
      source?.disconnect();
    } catch {
      // Already disconnected.
    }
    this.processor = null;
    this.source = null;
  }
}
