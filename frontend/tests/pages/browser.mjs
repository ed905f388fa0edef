// What the browser tests share: a static server on loopback for the built pages, Debian's
// chromium driven by playwright-core, and a fake launcher bridge that records every call.
//   TERVANE_FRONTEND_DIST     the launcher's built pages
//   TERVANE_FRONTEND_HARNESS  the built component page (tests/pages/harness.html)
//   TERVANE_FRONTEND_SHOTS    where the screenshots go (chromium's into its "chromium" folder)
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const TIMEOUT = 10_000;

export function requiredDir(name) {
  const dir = process.env[name];
  if (!dir || !fs.existsSync(dir)) throw new Error(`${name} must name a built folder (got ${dir ?? "nothing"})`);
  return dir;
}

// The screenshots that show the pages as the launcher does come from its own engine (engine.mjs)
// and go into this folder; chromium's go into its "chromium" folder.
export const SHOTS_BASE = process.env.TERVANE_FRONTEND_SHOTS || path.join(os.tmpdir(), "tervane-page-shots");
export const SHOTS = path.join(SHOTS_BASE, "chromium");

function findOnPath(program) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const file = path.join(dir, program);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {
      // not here
    }
  }
  throw new Error(`${program} is not on PATH (scripts/setup installs it)`);
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".jpg": "image/jpeg", ".woff2": "font/woff2", ".ttf": "font/ttf", ".txt": "text/plain" };

// Each mount maps an address prefix to a folder; the first that matches serves. A page address
// without an extension falls back to its ".html" file, as the launcher's own scheme does.
export function serve(mounts) {
  mounts = mounts.map(([prefix, root]) => [prefix, path.resolve(root)]);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const pathname = decodeURIComponent(url.pathname);
    const [prefix, root] = mounts.find(([p]) => pathname.startsWith(p));
    let rel = "/" + pathname.slice(prefix.length);
    if (rel.endsWith("/")) rel += "index.html";
    let file = path.join(root, path.normalize(rel));
    if (!path.extname(file) && fs.existsSync(file + ".html")) file += ".html";
    if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Installed before a fake launcher: the launcher's global object, whose calls go to the fake's
// window.__answer(kind, name, args), and its event listeners; every listen is recorded in
// window.__calls, window.__emit sends an event to the page's listeners and window.__listening
// tells whether the page listens to one.
export function bridgeShell() {
  const listeners = new Map();
  let next = 1;
  Object.defineProperty(window, "__TERVANE__", {
    value: {
      invoke: (name, args) => window.__answer("command", name, args),
      op: (key, args) => window.__answer("op", key, args),
      listen: async (event, handler) => {
        window.__calls.push({ kind: "listen", name: event, args: {} });
        listeners.set(next, { event, handler });
        return next++;
      },
      unlisten: (id) => listeners.delete(id),
    },
  });
  window.__emit = (event, payload) => listeners.forEach((l) => l.event === event && l.handler({ event, payload }));
  window.__listening = (event) => [...listeners.values()].some((l) => l.event === event);
}

// Installed before any page script. Commands and operations answer from `commands` (kept as
// window.__commands, so a test can change an answer later); operations not named there answer
// the application's name and version or null. An answer may be
//   {__error: text}        the call fails with the text
//   {__seq: [a, b, ...]}   successive calls take the next answer; the last one stays
//   {__hold: key}          the call waits for window.__release(key, value) / __fail(key, text)
// Every call, and every listen, is recorded in order in window.__calls.
export function fakeBridge(commands) {
  const calls = (window.__calls = []);
  const held = [];
  window.__commands = commands;
  const answerWith = (canned) => {
    if (canned && typeof canned === "object" && !Array.isArray(canned)) {
      if ("__seq" in canned) return answerWith(canned.__seq.length > 1 ? canned.__seq.shift() : canned.__seq[0]);
      if ("__error" in canned) return Promise.reject(canned.__error);
      if ("__hold" in canned) return new Promise((resolve, reject) => held.push({ key: canned.__hold, resolve, reject }));
    }
    return Promise.resolve(canned);
  };
  window.__answer = (kind, name, args) => {
    calls.push({ kind, name, args: JSON.parse(args || "{}") });
    const known = window.__commands;
    if (name in known) return answerWith(known[name]);
    if (kind === "command") return Promise.reject(`Command ${name} not found`);
    if (name === "app|name") return Promise.resolve("Tervane Launcher");
    if (name === "app|version") return Promise.resolve("0.9.1");
    return Promise.resolve(null);
  };
  const settle = (key, how) => {
    const i = held.findIndex((h) => h.key === key);
    if (i < 0) throw new Error(`nothing waits on ${key}`);
    how(held.splice(i, 1)[0]);
  };
  window.__release = (key, value) => settle(key, (h) => h.resolve(value));
  window.__fail = (key, text) => settle(key, (h) => h.reject(text));
  window.__holding = (key) => held.some((h) => h.key === key);
}

// One chromium for a test file, whose requests go nowhere but loopback; requests for other
// hosts are refused and listed in `offLoopback`.
export async function startBrowser(mounts) {
  const server = await serve(mounts);
  const base = `http://127.0.0.1:${server.address().port}`;
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "tervane-chromium-"));
  const asRoot = process.getuid?.() === 0;
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: findOnPath("chromium"),
    headless: true,
    chromiumSandbox: !asRoot,
    viewport: { width: 1280, height: 720 },
    args: [
      "--headless",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      // Nothing but loopback is ever looked up.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      ...(asRoot ? ["--no-sandbox"] : []),
    ],
  });
  context.setDefaultTimeout(TIMEOUT);
  const offLoopback = [];
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === "127.0.0.1" || url.protocol === "data:") return route.continue();
    offLoopback.push(url.href);
    return route.abort();
  });
  fs.mkdirSync(SHOTS, { recursive: true });
  const stop = async () => {
    await context.close();
    await new Promise((r) => server.close(r));
    fs.rmSync(userDataDir, { recursive: true, force: true });
  };
  return { base, context, offLoopback, stop };
}

// Opens a page with the fake bridge (or `bridge`: another [init script, argument] pair) and waits
// until the page marks itself started (`until`: the value of body's data-started, or null not to
// wait). `from` is a page visited first, so that going back has somewhere to go.
export async function openPage(browser, pagePath, commands, { clock = false, until = "true", viewport, before, bridge, from } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  if (viewport) await page.setViewportSize(viewport);
  if (clock) await page.clock.install(clock === true ? {} : clock);
  if (before) await before(page);
  await page.addInitScript(bridgeShell);
  await page.addInitScript(...(bridge ?? [fakeBridge, commands]));
  if (from) await page.goto(browser.base + from);
  await page.goto(browser.base + pagePath);
  if (until) await page.waitForFunction((v) => document.body.dataset.started === v, until);
  page.errors = errors;
  return page;
}

export const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n), name);
