// Formatting, validation and address helpers shared by both pages.

const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

// "1.5 KB" for 1536, "1 MB" for 1048576; nothing for a missing value.
export function formatBytes(bytes: number | null | undefined): string | undefined {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return undefined;
  if (bytes < 0) return `-${formatBytes(-bytes)}`;
  if (bytes === 0) return "0 B";
  let k = Math.floor(Math.log(bytes) / Math.log(1024));
  // The logarithm can land a hair beside a whole number at exact powers of 1024.
  if (k + 1 < UNITS.length && 1024 ** (k + 1) <= bytes) k += 1;
  if (k > 0 && 1024 ** k > bytes) k -= 1;
  k = Math.min(Math.max(k, 0), UNITS.length - 1);
  const value = Number((bytes / 1024 ** k).toFixed(2));
  return `${value} ${UNITS[k]}`;
}

// The host name of a web address; nothing when the text is not one.
export function hostOf(url: string): string | undefined {
  try {
    const host = new URL(url).hostname;
    return host || undefined;
  } catch {
    return undefined;
  }
}

export type NoticeVariant = "primary" | "success" | "warning" | "danger";

export function alertTitle(variant: string): string {
  switch (variant) {
    case "success": return "Success";
    case "danger": return "Error";
    case "warning": return "Warning";
    case "primary": return "Info";
    default: return "";
  }
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  const ka = Object.keys(a), kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => Object.hasOwn(b, k) && deepEqual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

let startSeconds: number | undefined;

// Taken once per load of the user interface: server images are fetched again once per start and
// from the web view's cache within it.
export function sessionStartSeconds(): number {
  if (startSeconds === undefined) startSeconds = Date.now() / 1000;
  return startSeconds;
}

export interface ServerLike {
  endpoint?: string | null;
}

export function serverLogoUrl(server?: ServerLike | null): string | undefined {
  if (!server?.endpoint) return undefined;
  return `https://${server.endpoint}/launcher/logo.png?seed=${sessionStartSeconds()}`;
}

export function serverBackgroundUrl(server?: ServerLike | null): string | undefined {
  if (!server?.endpoint) return undefined;
  return `https://${server.endpoint}/launcher/background.png?seed=${sessionStartSeconds()}`;
}

export function privacyUrl(server: ServerLike & { endpoint: string }): string {
  return `https://${server.endpoint}/privacy`;
}

// The address goes into a CSS url("..."), so the characters that could end it are escaped.
export function backgroundStyle(url?: string | null): { backgroundImage: string } {
  if (!url) return { backgroundImage: "none" };
  const safe = url.replace(/["\\\n\r\f]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")}`);
  return { backgroundImage: `url("${safe}")` };
}

export function isValidUsername(text: string): boolean {
  return /^[A-Za-z0-9_-]{4,32}$/.test(text);
}

export function isValidPassword(text: string): boolean {
  return /^[^\r\n]{8,32}$/u.test(text);
}

export function isValidEmail(text: string, allowEmpty: boolean): boolean {
  if (text === "") return allowEmpty;
  return /^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$/.test(text);
}
