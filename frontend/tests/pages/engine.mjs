// Page tests in the launcher's own web engine (Qt WebEngine 6.4, whose engine is Chromium 102):
// the page-test host (tests/support/page_host, a bare Qt WebEngine window) loads the built pages
// from a static server on loopback and is driven over its DevTools endpoint. Layout, focus and
// screenshots are judged here, in what the launcher ships, rather than in Debian's chromium.
//
//   TERVANE_PAGE_HOST  the host program (tervane_page_host); it needs a display (xvfb-run)
//
// Use:
//   const engine = await startEngine([["/", distFolder]]);
//   const page = await engine.open("/index.html", { bridge: [fakeBridge, commands] });
//   await page.click("#title-settings");
//   await page.waitFor(() => document.body.dataset.started === "true");
//   await page.screenshot("home-en.png");       // into SHOTS
//   await engine.stop();
//
// Or from a shell, one screenshot of any page (the host and a display are needed):
//   xvfb-run -a node frontend/tests/pages/engine.mjs http://127.0.0.1:8000/index.html shot.png [1280x720]
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import WebSocket from "ws";
import { createRequire } from "node:module";
import { bridgeShell, serve, SHOTS_BASE, TIMEOUT } from "./browser.mjs";

const require = createRequire(import.meta.url);
const { waitFor, freePort, getJson } = require("../../../tests/support/js/waiting.cjs");
const { DevtoolsSession } = require("../../../tests/support/js/devtools.cjs");

// Where the engine's screenshots go (chromium's are in its own folder below).
export const ENGINE_SHOTS = SHOTS_BASE;

// Waits for check() to give a truthy value, trying again until the deadline.
export const waitUntil = (what, check, ms = TIMEOUT) => waitFor(what, check, ms, 25);

// A function and its argument as script text for the page: functions travel as their source.
const call = (fn, arg) => `(${fn})(${arg === undefined ? "" : JSON.stringify(arg)})`;

const KEYS = {
  Enter: { code: "Enter", keyCode: 13, text: "\r" },
  Escape: { code: "Escape", keyCode: 27 },
  Tab: { code: "Tab", keyCode: 9 },
  ArrowDown: { code: "ArrowDown", keyCode: 40 },
  ArrowUp: { code: "ArrowUp", keyCode: 38 },
  Home: { code: "Home", keyCode: 36 },
  End: { code: "End", keyCode: 35 },
  " ": { code: "Space", keyCode: 32, text: " " },
};

// The one page of the host window, spoken to over the DevTools protocol.
export class EnginePage extends DevtoolsSession {
  constructor(ws, host) {
    super(ws);
    this.host = host;
    this.errors = [];
    this.initScripts = [];
  }

  onEvent(msg) {
    if (msg.method === "Runtime.exceptionThrown") this.errors.push(msg.params.exceptionDetails?.exception?.description ?? msg.params.exceptionDetails?.text);
  }

  // The value of fn(arg) in the page, a promise awaited.
  async eval(fn, arg) {
    const expression = typeof fn === "string" ? fn : call(fn, arg);
    const r = await this.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(`page threw: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
    return r.result.value;
  }

  // Waits until fn(arg) is truthy in the page and gives its value.
  waitFor(fn, arg, ms = TIMEOUT) {
    return waitUntil(typeof fn === "string" ? fn : String(fn).slice(0, 120), () => this.eval(fn, arg), ms);
  }

  // Loads an address of the static server (a path) with scripts installed before the page's own:
  // the bridge shell, then `bridge` ([function, argument]: a fake launcher), then `before`.
  // Waits until the page marks itself started (`until`, or null not to wait).
  async goto(pagePath, { bridge, before = [], until = "true", date } = {}) {
    for (const id of this.initScripts.splice(0)) await this.send("Page.removeScriptToEvaluateOnNewDocument", { identifier: id });
    const scripts = [];
    if (date) scripts.push(call(fixedDate, new Date(date).getTime()));
    if (bridge) scripts.push(call(bridgeShell), call(bridge[0], bridge[1]));
    for (const [fn, arg] of before) scripts.push(call(fn, arg));
    for (const source of scripts) this.initScripts.push((await this.send("Page.addScriptToEvaluateOnNewDocument", { source })).identifier);
    this.errors = [];
    // Marks the document being left: until the new one commits, the old one still answers, and its
    // own "started" mark must not pass for the new page's.
    await this.eval(() => { window.__leftByGoto = true; });
    const { errorText } = await this.send("Page.navigate", { url: this.host.base + pagePath });
    if (errorText) throw new Error(`cannot load ${pagePath}: ${errorText}`);
    if (until) await this.waitFor((v) => !window.__leftByGoto && document.body?.dataset.started === v, until);
    else await this.waitFor(() => !window.__leftByGoto && document.readyState !== "loading");
  }

  // The box of the first element matching the selector, or null.
  rect(selector) {
    return this.eval((sel) => {
      const e = document.querySelector(sel);
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
    }, selector);
  }

  // The centre of the first element matching the selector, once it is shown, enabled and no
  // longer moving in (a dialog's fade and slide).
  centre(selector) {
    return this.waitFor((sel) => {
      const e = document.querySelector(sel);
      if (!e || e.disabled) return null;
      for (let p = e; p; p = p.parentElement)
        if (p.getAnimations().some((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity)) return null;
      e.scrollIntoView({ block: "nearest", inline: "nearest" });
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    }, selector);
  }

  // A left click with the mouse at the element's centre, as a user's.
  async click(selector) {
    const { x, y } = await this.centre(selector);
    for (const type of ["mouseMoved", "mousePressed", "mouseReleased"])
      await this.send("Input.dispatchMouseEvent", { type, x, y, button: type === "mouseMoved" ? "none" : "left", clickCount: 1 });
  }

  async focus(selector) {
    await this.centre(selector);
    await this.eval((sel) => document.querySelector(sel).focus(), selector);
  }

  // Text typed into the focused field.
  insertText(text) {
    return this.send("Input.insertText", { text });
  }

  // Replaces a field's text as typing would: focus, select all, type.
  async fill(selector, text) {
    await this.focus(selector);
    await this.eval((sel) => document.querySelector(sel).select(), selector);
    if (text === "") await this.press("Delete");
    else await this.insertText(text);
  }

  // One key pressed and let go, as from the keyboard.
  async press(key) {
    const k = KEYS[key] ?? (key === "Delete" ? { code: "Delete", keyCode: 46 } : { code: key, keyCode: key.toUpperCase().charCodeAt(0), text: key });
    await this.send("Input.dispatchKeyEvent", { type: k.text ? "keyDown" : "rawKeyDown", key, code: k.code, windowsVirtualKeyCode: k.keyCode, nativeVirtualKeyCode: k.keyCode, ...(k.text ? { text: k.text } : {}) });
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", key, code: k.code, windowsVirtualKeyCode: k.keyCode, nativeVirtualKeyCode: k.keyCode });
  }

  // The page area's size in pixels: the host window itself is resized.
  async resize(width, height) {
    await this.host.command(`size ${width} ${height}`, `size ${width} ${height}`);
    await this.waitFor(([w, h]) => innerWidth === w && innerHeight === h, [width, height]);
  }

  // Finished animations, loaded fonts and pictures: what a screenshot should show.
  async settle() {
    await this.eval(() => document.fonts.ready.then(() => true));
    await this.waitFor(() => [...document.images].every((i) => i.complete) && document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity));
    // Two frames, so that what settled is painted.
    await this.eval(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
  }

  // The page as the engine paints it, as a PNG file (a bare name goes into ENGINE_SHOTS).
  async screenshot(file) {
    await this.settle();
    const target = path.isAbsolute(file) ? file : path.join(ENGINE_SHOTS, file);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    const { data } = await this.send("Page.captureScreenshot", { format: "png" });
    fs.writeFileSync(target, Buffer.from(data, "base64"));
    return target;
  }
}

// Installed before the page's scripts when a test names a date: the page's clock starts there
// and runs on.
function fixedDate(start) {
  const RealDate = Date;
  const offset = start - RealDate.now();
  class FixedDate extends RealDate {
    constructor(...args) {
      if (args.length) super(...args);
      else super(RealDate.now() + offset);
    }
    static now() {
      return RealDate.now() + offset;
    }
  }
  window.Date = FixedDate;
}

// One host window for a test file, and the static server its pages come from (`mounts` as for
// serve() in browser.mjs). Requests for hosts other than loopback find no address.
export async function startEngine(mounts, { size = [1280, 720], program = process.env.TERVANE_PAGE_HOST } = {}) {
  if (!program || !fs.existsSync(program)) throw new Error(`TERVANE_PAGE_HOST must name the page-test host (got ${program ?? "nothing"})`);
  const server = mounts ? await serve(mounts) : undefined;
  const port = await freePort();
  const child = spawn(program, ["--size", `${size[0]}x${size[1]}`], {
    // A session bus address that leads nowhere: without one the D-Bus library starts a bus itself,
    // forking from the threaded host, and under AddressSanitizer that child can hang on an
    // allocator lock (and the host's window with it).
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus", QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let output = "";
  let lines = [];
  const waiting = [];
  child.stdout.on("data", (d) => {
    lines.push(...String(d).split("\n").filter(Boolean));
    for (const w of waiting.splice(0)) w();
  });
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const host = {
    base: server ? `http://127.0.0.1:${server.address().port}` : "",
    output: () => output,
    // Sends a command line and waits for its answer.
    async command(text, expect) {
      lines = [];
      child.stdin.write(text + "\n");
      await waitUntil(`the host to answer "${text}"`, () => lines.includes(expect) || (lines.some((l) => l.startsWith("error")) && Promise.reject(new Error(lines.join("; ")))));
    },
  };
  let page;
  try {
    // A slow start (a loaded machine, a sanitizer build) gets a minute; a host that ends fails at once.
    const target = await Promise.race([
      waitUntil("the host's DevTools endpoint", async () => (await getJson(`http://127.0.0.1:${port}/json`)).find((t) => t.type === "page"), 60_000),
      exited.then((how) => Promise.reject(new Error(`the page-test host ended at its start (${JSON.stringify(how)})`))),
    ]);
    const ws = await new Promise((resolve, reject) => {
      const s = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
      s.once("open", () => resolve(s));
      s.once("error", reject);
    });
    page = new EnginePage(ws, host);
    await page.send("Runtime.enable");
    await page.send("Page.enable");
  } catch (e) {
    child.kill("SIGKILL");
    await exited;
    server?.close();
    throw new Error(`${e.message}\n${output}`);
  }
  const userAgent = await page.eval(() => navigator.userAgent);
  return {
    page,
    base: host.base,
    userAgent,
    open: async (pagePath, options) => {
      await page.goto(pagePath, options);
      return page;
    },
    stop: async () => {
      page.ws.close();
      child.stdin.end("quit\n");
      const done = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), 10_000))]);
      if (!done) {
        child.kill("SIGKILL");
        await exited;
      }
      if (server) await new Promise((r) => server.close(r));
    },
  };
}

// From a shell: one screenshot of one address in the engine.
if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [url, file, size = "1280x720"] = process.argv.slice(2);
  if (!url || !file) {
    console.error("usage: node engine.mjs URL FILE.png [WxH]   (TERVANE_PAGE_HOST names the host; run under xvfb-run)");
    process.exit(2);
  }
  const [w, h] = size.split("x").map(Number);
  const engine = await startEngine(null, { size: [w, h] });
  try {
    await engine.page.send("Page.navigate", { url });
    await engine.page.waitFor(() => document.readyState === "complete");
    console.log(await engine.page.screenshot(path.resolve(file)));
  } finally {
    await engine.stop();
  }
}
