import { afterEach, describe, expect, it } from "vitest";
import { cachedCall, invoke } from "./commands";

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
    const call = cachedCall("get_platform");
    const first = call();
    expect(calls.map((c) => c.name)).toEqual(["get_platform"]);
    calls[0].resolve("linux");
    await expect(first).resolves.toBe("linux");
    await expect(call()).resolves.toBe("linux");
    expect(calls).toHaveLength(1);
  });

  it("keep nothing after a failure, so the next call asks again", async () => {
    const calls = installBridge();
    const call = cachedCall("is_debug_mode");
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
    const call = cachedCall("get_qxrunner_version");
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

describe("typed command calls", () => {
  it.each<[string, unknown, unknown]>([
    ["a list passes through", ["a", "b"], ["a", "b"]],
    ["null reads as no entries", null, []],
    ["an object reads as no entries", { versions: ["a"] }, []],
    ["a text reads as no entries", "a", []],
  ])("read a list reply as a list: %s", async (_name, reply, want) => {
    for (const command of ["get_versions_for_server", "take_pending_activations"] as const) {
      const calls = installBridge();
      const answer = command === "get_versions_for_server" ? invoke(command, { uuid: "u" }) : invoke(command);
      calls[0].resolve(reply);
      await expect(answer).resolves.toEqual(want);
    }
  });

  it("pass any other reply through unchanged", async () => {
    const calls = installBridge();
    const answer = invoke("get_config");
    calls[0].resolve(null);
    await expect(answer).resolves.toBeNull();
  });
});

// The command map at compile time (npx tsc --noEmit): each call below must be refused.
export function refusedByTheCompiler() {
  // @ts-expect-error an unknown command
  void invoke("no_such_command");
  // @ts-expect-error a command's required arguments left out
  void invoke("get_session");
  // @ts-expect-error an argument of the wrong type
  void invoke("get_versions_for_server", { uuid: 1 });
  // @ts-expect-error arguments to a command that takes none
  void invoke("quit_app", { uuid: "u" });
  // @ts-expect-error a reply read as what it is not
  const reply: Promise<string> = invoke("get_running_games");
  return reply;
}
