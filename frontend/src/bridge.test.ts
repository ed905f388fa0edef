import { afterEach, describe, expect, it } from "vitest";
import { invoke, listen, op } from "./bridge";

type Call = { kind: string; name: string; args: string };

function installFake(reply: (c: Call) => Promise<unknown>) {
  const calls: Call[] = [];
  const handlers = new Map<number, (e: { event: string; payload: unknown }) => void>();
  let next = 1;
  (globalThis as any).window = {
    __TERVANE__: {
      invoke: (name: string, args: string) => { const c = { kind: "command", name, args }; calls.push(c); return reply(c); },
      op: (name: string, args: string) => { const c = { kind: "op", name, args }; calls.push(c); return reply(c); },
      listen: async (_event: string, h: (e: { event: string; payload: unknown }) => void) => { handlers.set(next, h); return next++; },
      unlisten: (id: number) => handlers.delete(id),
    },
  };
  return { calls, handlers };
}

afterEach(() => { delete (globalThis as any).window; });

describe("bridge", () => {
  it("sends the arguments as one JSON object and passes the reply through", async () => {
    const fake = installFake(async () => ({ ok: 1 }));
    await expect(invoke("delete_server", { uuid: "x" })).resolves.toEqual({ ok: 1 });
    await op("window|show");
    expect(fake.calls).toEqual([
      { kind: "command", name: "delete_server", args: '{"uuid":"x"}' },
      { kind: "op", name: "window|show", args: "{}" },
    ]);
  });

  it("rejects with the launcher's error text unchanged", async () => {
    installFake(async () => { throw "Command nope not found"; });
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("rejects instead of throwing where no launcher bridge exists", async () => {
    (globalThis as any).window = {};
    await expect(invoke("get_config")).rejects.toMatch(/not available/);
  });

  it("delivers event payloads until the listener is removed", async () => {
    const fake = installFake(async () => null);
    const seen: unknown[] = [];
    const stop = await listen<{ message: string }>("alert", (p) => seen.push(p.message));
    for (const h of fake.handlers.values()) h({ event: "alert", payload: { message: "hi" } });
    stop();
    expect(fake.handlers.size).toBe(0);
    expect(seen).toEqual(["hi"]);
  });
});
