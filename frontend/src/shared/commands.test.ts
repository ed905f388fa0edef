import { afterEach, describe, expect, it } from "vitest";
import { cachedCall } from "./commands";

// A bridge whose answers the test hands out one by one.
function installBridge() {
  const calls: { name: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  (globalThis as any).window = {
    __TERVANE__: {
      invoke: (name: string) => new Promise((resolve, reject) => calls.push({ name, resolve, reject })),
      op: async () => null,
      listen: async () => 1,
      unlisten: () => undefined,
    },
  };
  return calls;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  delete (globalThis as any).window;
});

describe("cached command calls", () => {
  it("ask once and keep the first answer", async () => {
    const calls = installBridge();
    const call = cachedCall<string>("get_platform");
    const first = call();
    expect(calls.map((c) => c.name)).toEqual(["get_platform"]);
    calls[0].resolve("linux");
    await expect(first).resolves.toBe("linux");
    await expect(call()).resolves.toBe("linux");
    expect(calls).toHaveLength(1);
  });

  it("keep nothing after a failure, so the next call asks again", async () => {
    const calls = installBridge();
    const call = cachedCall<boolean>("is_debug_mode");
    const failed = call();
    calls[0].reject("Command is_debug_mode not found");
    await expect(failed).rejects.toBe("Command is_debug_mode not found");
    const again = call();
    expect(calls).toHaveLength(2);
    calls[1].resolve(false);
    await expect(again).resolves.toBe(false);
  });

  it("let calls made before the first answer each ask, the later answer stored last", async () => {
    const calls = installBridge();
    const call = cachedCall<string>("get_qxrunner_version");
    const a = call(), b = call();
    expect(calls).toHaveLength(2);
    calls[1].resolve("v2");
    calls[0].resolve("v1");
    expect([await a, await b]).toEqual(["v1", "v2"]);
    await settle();
    await expect(call()).resolves.toBe("v1");
    expect(calls).toHaveLength(2);
  });
});
