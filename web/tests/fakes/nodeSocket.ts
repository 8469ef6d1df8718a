// The engine client's socket over Node's `ws`, for tests that run the real
// client against the fake engine without a browser.

import { WebSocket } from "ws";
import type { SocketFactory } from "../../src/main/dictation/engineSocket";
import { frameText } from "./fakeEngine";

export const nodeSocket: SocketFactory = (address, handlers) => {
  const ws = new WebSocket(address);
  ws.binaryType = "arraybuffer";
  ws.on("open", () => handlers.onOpen());
  ws.on("error", () => handlers.onError());
  ws.on("close", () => handlers.onClose());
  ws.on("message", (data, isBinary) => handlers.onMessage(isBinary ? data : frameText(data)));
  return {
    isOpen: () => ws.readyState === WebSocket.OPEN,
    send: (data) => ws.send(data),
    close: () => ws.close(),
  };
};
