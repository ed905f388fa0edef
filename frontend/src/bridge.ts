// The one way the pages reach the launcher: named commands, the launcher's framework operations
// and its events, over the global object that the launcher installs in each of its pages.

export interface LauncherEvent<T = unknown> {
  event: string;
  payload: T;
}

interface GlobalBridge {
  invoke(name: string, args: string): Promise<unknown>;
  op(key: string, args: string): Promise<unknown>;
  listen(event: string, handler: (e: LauncherEvent) => void): Promise<number>;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __TERVANE__?: GlobalBridge;
  }
}

function global(): GlobalBridge {
  const g = window.__TERVANE__;
  if (!g) throw new Error("the launcher bridge is not available on this page");
  return g;
}

// Runs a launcher command by its name. Resolves with its reply; rejects with its error text,
// unchanged. The pages call commands through the typed invoke of the shared commands module.
export function invoke(name: string, args: object = {}): Promise<unknown> {
  try {
    return global().invoke(name, JSON.stringify(args));
  } catch (e) {
    return Promise.reject(String(e));
  }
}

// Calls one of the launcher's framework operations by its key ("window|show", "app|version").
export function op<T = unknown>(key: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return global().op(key, JSON.stringify(args)) as Promise<T>;
  } catch (e) {
    return Promise.reject(String(e));
  }
}

// Calls cb with each payload of the event; the returned function stops listening.
export async function listen<T = unknown>(event: string, cb: (payload: T, e: LauncherEvent<T>) => void): Promise<() => void> {
  const g = global();
  const id = await g.listen(event, (e) => cb(e.payload as T, e as LauncherEvent<T>));
  return () => g.unlisten(id);
}

export type LogLevel = "error" | "warn" | "info" | "debug" | "trace";

// Writes a line into the launcher's log (the notices the pages show are logged this way).
export function log(level: LogLevel, message: string): Promise<null> {
  return op<null>("log|log", { level, message });
}

export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return JSON.stringify(e);
}
