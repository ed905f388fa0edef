// Start-up benchmark: time from process start to the first contentful paint of the launcher's home
// page, against a bare web view showing one embedded page, alternating in the same run.
// Usage (under xvfb-run): node startup.cjs LAUNCHER BARE [ROUNDS]
"use strict";
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { Cdp, waitFor } = require("../tests/e2e/launcher.cjs");
const http = require("node:http");
const net = require("node:net");

const [launcher, bare, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg ?? 7);

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function targets(port) {
  return new Promise((resolve, reject) => {
    http.get(`http://127.0.0.1:${port}/json`, (res) => {
      let b = "";
      res.on("data", (d) => (b += d));
      res.on("end", () => { try { resolve(JSON.parse(b)); } catch (e) { reject(e); } });
    }).on("error", reject);
  });
}

async function once(program) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tervane-bench-"));
  for (const d of ["config", "data", "runtime"]) fs.mkdirSync(path.join(home, d), { mode: 0o700 });
  const port = await freePort();
  const env = {
    PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, XAUTHORITY: process.env.XAUTHORITY ?? "", HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"), XDG_DATA_HOME: path.join(home, "data"),
    XDG_RUNTIME_DIR: path.join(home, "runtime"), ZRL_NO_REGISTRATION: "1",
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
  };
  const started = Date.now();
  const proc = spawn(program, [], { env, stdio: "ignore" });
  const exited = new Promise((r) => proc.on("exit", r));
  try {
    const t = await waitFor("a page", async () => (await targets(port)).find((x) => x.type === "page" && x.url !== "about:blank"), 30000);
    const cdp = await Cdp.connect(t.webSocketDebuggerUrl);
    const painted = await waitFor("the first paint", () => cdp.eval(
      "(() => { const p = performance.getEntriesByName('first-contentful-paint')[0]; return p ? performance.timeOrigin + p.startTime : 0; })()"), 30000);
    if (process.env.BENCH_DETAIL) {
      const origin = await cdp.eval("performance.timeOrigin");
      const nav = await cdp.eval("JSON.stringify(performance.getEntriesByType('mark').map(m => [m.name, Math.round(m.startTime)]))");
      console.log(path.basename(program), "navigation start", (origin - started).toFixed(0), "paint", (painted - started).toFixed(0), nav.slice(0, 400));
    }
    cdp.close();
    return painted - started;
  } finally {
    proc.kill("SIGTERM");
    await exited;
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

(async () => {
  const times = { launcher: [], bare: [] };
  await once(bare);  // warm the file cache for both
  await once(launcher);
  for (let i = 0; i < rounds; ++i) {
    times.bare.push(await once(bare));
    times.launcher.push(await once(launcher));
  }
  const l = median(times.launcher), b = median(times.bare);
  console.log(`first paint after start, median of ${rounds}: launcher ${l.toFixed(0)} ms, bare web view ${b.toFixed(0)} ms`);
  console.log(`ratio launcher / bare: ${(l / b).toFixed(2)} (aim: at most 1.30)`);
})().catch((e) => { console.error(e); process.exit(1); });
