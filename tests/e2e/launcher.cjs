// Starts the real launcher in private folders and drives its page over the DevTools protocol.
"use strict";
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const WebSocket = require("ws");
const { waitFor, freePort, getJson } = require("../support/js/waiting.cjs");
const { DevtoolsSession } = require("../support/js/devtools.cjs");

const PAGE_PREFIX = "tervane-app://localhost/";

// Every program this script starts leads a process group of its own, which ends with it: what the
// program started (a launcher's git query, a restarted launcher, a game runner) is in that group
// too, and would outlive its parent if only the parent were ended.
const groups = new Set();

function spawnGroup(program, args, options) {
  const p = spawn(program, args, { ...options, detached: true });
  if (p.pid) groups.add(p.pid);
  return p;
}

// Ends every process left in the group (none left is fine).
function endGroup(p) {
  if (!groups.delete(p.pid)) return;
  try { process.kill(-p.pid, "SIGKILL"); } catch (e) { if (e.code !== "ESRCH") throw e; }
}

// However this script ends (done, failed, or on a signal handler's exit), no group outlives it.
process.on("exit", () => {
  for (const pgid of groups) try { process.kill(-pgid, "SIGKILL"); } catch {}
});

class Cdp extends DevtoolsSession {
  static connect(url) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url, { perMessageDeflate: false });
      ws.once("open", () => resolve(new Cdp(ws)));
      ws.once("error", reject);
    });
  }
  // Evaluates an expression in the page (awaiting a promise) and returns its value.
  async eval(expression) {
    const r = await this.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(`page threw: ${JSON.stringify(r.exceptionDetails.exception?.value ?? r.exceptionDetails.text)}`);
    return r.result.value;
  }
  // A command's outcome as {ok, value}, the rejection included.
  call(kind, name, args = {}) {
    const fn = kind === "op" ? "op" : "invoke";
    return this.eval(`window.__TERVANE__.${fn}(${JSON.stringify(name)}, ${JSON.stringify(JSON.stringify(args))})
      .then(v => ({ok: true, value: v}), e => ({ok: false, value: e}))`);
  }
  // The centre of the first element matching the selector, once it is shown and enabled.
  async centre(selector) {
    return waitFor(`"${selector}" to be shown`, () => this.eval(`(() => {
      const e = document.querySelector(${JSON.stringify(selector)});
      if (!e || e.disabled) return null;
      // Not while the element or a parent is still moving in (a dialog's fade and slide): a
      // click there would land beside it. Endless animations (a glow, a spinner) don't count.
      for (let p = e; p; p = p.parentElement)
        if (p.getAnimations().some((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity))
          return null;
      e.scrollIntoView({ block: "center" });
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    })()`));
  }
  // A left click with the mouse, as a user's.
  async click(selector) {
    const { x, y } = await this.centre(selector);
    for (const type of ["mouseMoved", "mousePressed", "mouseReleased"])
      await this.send("Input.dispatchMouseEvent", { type, x, y, button: type === "mouseMoved" ? "none" : "left", clickCount: 1 });
  }
  // Clicks into the field and types the text.
  async type(selector, text) {
    await this.click(selector);
    await this.send("Input.insertText", { text });
  }
  // One key pressed and let go, as from the keyboard ("ArrowDown", "Enter", ...).
  async press(key) {
    const code = { ArrowDown: 40, ArrowUp: 38, Enter: 13, Escape: 27 }[key];
    for (const type of ["rawKeyDown", "keyUp"])
      await this.send("Input.dispatchKeyEvent", { type, key, code: key, windowsVirtualKeyCode: code, nativeVirtualKeyCode: code });
  }
  // The page as it is painted now, as a PNG file.
  async screenshot(file) {
    const { data } = await this.send("Page.captureScreenshot", { format: "png" });
    require("node:fs").writeFileSync(file, Buffer.from(data, "base64"));
  }
  close() { this.ws.close(); }
}

class Launcher {
  // Every launcher started by this script, so that a failure can show what they printed.
  static all = [];

  // Private XDG folders in a fresh temporary folder; shared by every process of one test.
  // Its bin folder holds a stand-in for the desktop's opener that only records what it was asked
  // to open, so that no browser or file manager starts.
  static home() {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), "tervane-e2e-"));
    for (const d of ["config", "data", "runtime", "bin"]) fs.mkdirSync(path.join(root, d), { mode: 0o700 });
    const opener = path.join(root, "bin", "xdg-open");
    fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(root, "opened.txt")}'\n`, { mode: 0o755 });
    return root;
  }

  static async start({ home, hooks = false, program, env = {}, args = [], register = false } = {}) {
    const l = new Launcher();
    Launcher.all.push(l);
    l.home = home ?? Launcher.home();
    l.port = await freePort();
    l.output = "";
    l.program = program ?? (hooks ? process.env.TERVANE_LAUNCHER_HOOKS : process.env.TERVANE_LAUNCHER);
    l.proc = spawnGroup(l.program, args, {
      env: { ...l.env(register), QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${l.port}`, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    l.exited = new Promise((resolve) => l.proc.on("exit", (code, signal) => resolve({ code, signal })));
    l.proc.stdout.on("data", (d) => (l.output += d));
    l.proc.stderr.on("data", (d) => (l.output += d));
    return l;
  }

  env(register = false) {
    const env = {
      PATH: `${path.join(this.home, "bin")}:${process.env.PATH}`,
      HOME: this.home,
      DISPLAY: process.env.DISPLAY,
      XAUTHORITY: process.env.XAUTHORITY ?? "",
      XDG_CONFIG_HOME: path.join(this.home, "config"),
      XDG_DATA_HOME: path.join(this.home, "data"),
      XDG_RUNTIME_DIR: path.join(this.home, "runtime"),
      // A session bus that is not there (none runs in the private runtime folder). Without an
      // address, the D-Bus library would start one itself, forking from the threaded launcher; under
      // AddressSanitizer that child can hang on an allocator lock another thread held at the fork.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(this.home, "runtime", "bus")}`,
      ZRL_NO_REGISTRATION: "1",
    };
    for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS"]) if (process.env[name]) env[name] = process.env[name];
    if (register) delete env.ZRL_NO_REGISTRATION;
    return env;
  }

  // What the launcher asked the desktop to open, in order.
  opened() {
    try { return fs.readFileSync(path.join(this.home, "opened.txt"), "utf8").split("\n").filter(Boolean); } catch { return []; }
  }

  // Runs another launcher process with the same folders; resolves with its exit.
  second(args, ms = 20000, program = process.env.TERVANE_LAUNCHER) {
    const p = spawnGroup(program, args, { env: this.env(), stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    p.stdout.on("data", (d) => (out += d));
    p.stderr.on("data", (d) => (out += d));
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => { endGroup(p); reject(new Error("the second launcher did not end")); }, ms);
      p.on("exit", (code) => { clearTimeout(t); endGroup(p); resolve({ code, out }); });
    });
  }

  // own: the target belongs to the process this object started (not to one it restarted into).
  async target(match = (t) => t.url.startsWith(PAGE_PREFIX), own = true) {
    return waitFor("the page's DevTools target", async () => {
      if (own && !this.running()) throw new Error(`the launcher ended: ${JSON.stringify(await this.exited)}`);
      const list = await getJson(`http://127.0.0.1:${this.port}/json`);
      return list.find((t) => t.type === "page" && match(t));
    }, 40000);
  }

  async page(own = true) {
    const t = await this.target(undefined, own);
    this.cdp = await Cdp.connect(t.webSocketDebuggerUrl);
    return this.cdp;
  }

  // Waits until the home page has finished its start-up sequence.
  async started() {
    const cdp = this.cdp ?? (await this.page());
    await waitFor("the home page's start-up", () => cdp.eval("document.body && document.body.dataset.started === 'true'"));
    return cdp;
  }

  logFile() {
    return path.join(this.home, "data", "TervaneLauncher", "logs", "Tervane Launcher.log");
  }
  log() {
    try { return fs.readFileSync(this.logFile(), "utf8"); } catch { return ""; }
  }
  async logHas(text) {
    return waitFor(`the log line "${text}"`, () => this.log().includes(text), 10000);
  }

  running() { return this.proc.exitCode === null && this.proc.signalCode === null; }

  async exit(ms = 20000) {
    let timer;
    const r = await Promise.race([
      this.exited,
      new Promise((_, reject) => (timer = setTimeout(() => reject(new Error("the launcher did not end")), ms))),
    ]);
    clearTimeout(timer);
    return r;
  }

  async stop() {
    if (this.cdp) this.cdp.close();
    if (this.running()) {
      this.proc.kill("SIGTERM");
      await this.exit(10000).catch(() => {});
    }
    // The launcher, if it did not end, and whatever it started.
    endGroup(this.proc);
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// The launcher's top-level X window (viewable state and size), read with xwininfo.
function windowInfo() {
  const run = (args) => execFileSync("xwininfo", args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  let tree;
  try { tree = run(["-root", "-tree"]); } catch { return null; }
  // A top-level window is listed with five blanks before its id; the tray icon is nested deeper.
  const line = tree.split("\n").find((l) => /^ {5}0x/.test(l) && /"Tervane Launcher": \("tervane_launcher/.test(l));
  if (!line) return null;
  const out = run(["-id", line.trim().split(/\s+/)[0]]);
  const num = (re) => Number((out.match(re) || [])[1]);
  return { viewable: /Map State: IsViewable/.test(out), width: num(/Width: (\d+)/), height: num(/Height: (\d+)/),
           x: num(/Absolute upper-left X:\s+(-?\d+)/), y: num(/Absolute upper-left Y:\s+(-?\d+)/) };
}

// The centre of the launcher's tray icon, embedded in the system tray's panel.
function trayIconCentre() {
  const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
  const line = tree.split("\n").find((l) => /^ {6,}0x/.test(l) && /"Tervane Launcher": \("tervane_launcher/.test(l));
  if (!line) return null;
  const m = line.match(/(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)/);
  if (!m) return null;
  const [w, h, x, y] = m.slice(1).map(Number);
  return { x: x + Math.floor(w / 2), y: y + Math.floor(h / 2) };
}

module.exports = { Launcher, Cdp, waitFor, windowInfo, trayIconCentre, spawnGroup, endGroup, PAGE_PREFIX };
