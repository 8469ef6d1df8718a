// What the engine client needs from the platform, so that tests drive it with
// a fake socket and a fake clock; the browser's own by default.

export interface SocketHandlers {
  onOpen(): void;
  onError(): void;
  onClose(): void;
  onMessage(data: unknown): void;
}

export interface EngineSocket {
  isOpen(): boolean;
  send(data: string | Uint8Array): void;
  close(): void;
}

export type SocketFactory = (address: string, handlers: SocketHandlers) => EngineSocket;

export interface EngineClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemClock: EngineClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const browserSocket: SocketFactory = (address, handlers) => {
  const ws = new WebSocket(address);
  ws.binaryType = "arraybuffer";
  ws.onopen = () => handlers.onOpen();
  ws.onerror = () => handlers.onError();
  ws.onclose = () => handlers.onClose();
  ws.onmessage = (event: MessageEvent<unknown>) => handlers.onMessage(event.data);
  return {
    isOpen: () => ws.readyState === WebSocket.OPEN,
    send: (data) => ws.send(data),
    close: () => ws.close(),
  };
};
