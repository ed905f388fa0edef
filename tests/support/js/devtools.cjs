// One DevTools session over an open WebSocket: numbered commands and their answers. The whole-program
// tests and the engine page tests build their page drivers on it; the caller brings the socket.
"use strict";

class DevtoolsSession {
  constructor(ws) {
    this.ws = ws;
    this.next = 1;
    this.pending = new Map();
    ws.on("message", (data) => {
      const msg = JSON.parse(data);
      this.onEvent?.(msg);
      const p = msg.id && this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      if (msg.error) p.reject(new Error(`${p.method}: ${JSON.stringify(msg.error)}`));
      else p.resolve(msg.result);
    });
  }

  send(method, params = {}) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }
}

module.exports = { DevtoolsSession };
