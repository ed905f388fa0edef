// What the start-up and idle-memory benchmarks share: the sides they compare (the launcher with
// its official server unreachable, the launcher with that server answering on loopback, and a bare
// web view of one page), one start of a side in private folders, and the figures of a run.
// Everything runs on this machine; the benchmarks run in a network namespace of their own in which
// only loopback is up, where the official server's default address (127.0.0.1:443) is free.
"use strict";
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { Cdp, waitFor } = require("../../tests/e2e/launcher.cjs");
const { freePort, getJson } = require("../../tests/support/js/waiting.cjs");
const { Devserver } = require("../../tests/e2e/devserver.cjs");

const targets = (port) => getJson(`http://127.0.0.1:${port}/json`);

// The sides, from the programs given: { name, program, env(home), launcher }.
// With a devserver the "answering" side runs the test-hooks build, which trusts its throwaway CA.
function sides({ launcher, bare, hooks, devserver }) {
  const list = [
    { name: "bare web view", program: bare, env: () => ({}), launcher: false },
    { name: "launcher, server unreachable", program: launcher, env: () => ({}), launcher: true },
  ];
  if (hooks && devserver)
    list.push({ name: "launcher, server answering", program: hooks, env: () => ({ TERVANE_TEST_CA_FILE: devserver.info.ca }), launcher: true });
  return list;
}

// The official server on its default address, for the "answering" side; stopped by the caller.
async function startServer(devserverProgram) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tervane-bench-server-"));
  const ds = await Devserver.start(["--port", "443", "--ca-dir", dir], devserverProgram);
  ds.dir = dir;
  return ds;
}

// One start of a side in fresh private folders. `measure(run)` is awaited once the page has
// painted for the first time; its value is returned. `run` has: started (ms since the epoch, at
// spawn), painted (the same clock), pid, cdp.
async function once(side, measure) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tervane-bench-"));
  for (const d of ["config", "data", "runtime"]) fs.mkdirSync(path.join(home, d), { mode: 0o700 });
  const port = await freePort();
  const env = {
    PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, XAUTHORITY: process.env.XAUTHORITY ?? "", HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"), XDG_DATA_HOME: path.join(home, "data"),
    XDG_RUNTIME_DIR: path.join(home, "runtime"), ZRL_NO_REGISTRATION: "1",
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...side.env(),
  };
  const started = Date.now();
  const proc = spawn(side.program, [], { env, stdio: "ignore" });
  const exited = new Promise((r) => proc.on("exit", r));
  let cdp;
  try {
    const t = await waitFor("a page", async () => {
      if (proc.exitCode !== null || proc.signalCode !== null) throw new Error(`${side.name} ended early`);
      return (await targets(port)).find((x) => x.type === "page" && x.url !== "about:blank");
    }, 30000);
    cdp = await Cdp.connect(t.webSocketDebuggerUrl);
    const painted = await waitFor("the first paint", () => cdp.eval(
      "(() => { const p = performance.getEntriesByName('first-contentful-paint')[0]; return p ? performance.timeOrigin + p.startTime : 0; })()"), 30000);
    return await measure({ started, painted, pid: proc.pid, cdp });
  } finally {
    if (cdp) cdp.close();
    proc.kill("SIGTERM");
    await Promise.race([exited, new Promise((r) => setTimeout(r, 10000))]);
    if (proc.exitCode === null && proc.signalCode === null) { proc.kill("SIGKILL"); await exited; }
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// Rounds in which every side runs once, the order rotating from round to round so that no side
// always runs first (after a quiet spell) or right after the same neighbour. `run(side, round)`
// gives a record; the answer is, per side name, the list of records in round order, each with the
// one-minute load average when it ran.
async function rotate(list, rounds, run) {
  const out = Object.fromEntries(list.map((s) => [s.name, []]));
  for (let r = 0; r < rounds; ++r) {
    for (let k = 0; k < list.length; ++k) {
      const side = list[(r + k) % list.length];
      const load = os.loadavg()[0];
      const record = await run(side, r);
      out[side.name].push({ ...record, load });
    }
  }
  return out;
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => { const s = sorted(xs); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
// "min / median / max" of the numbers, with `digits` decimals.
function spread(xs, digits = 0) {
  const s = sorted(xs);
  return `${s[0].toFixed(digits)} / ${median(s).toFixed(digits)} / ${s[s.length - 1].toFixed(digits)}`;
}

// The processes of the tree under pid, pid included, each as [pid, parent pid].
function tree(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8"); } catch { continue; }
    const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const out = [];
  const walk = (p, parent) => { out.push([p, parent]); for (const c of children.get(p) ?? []) walk(c, p); };
  walk(pid, 0);
  return out;
}

// Memory of one process in KiB from smaps_rollup: rss, private (clean + dirty), anonymous.
function processMemory(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m")) || [0, 0])[1]);
  let cmdline = "";
  try { cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").replace(/\0/g, " "); } catch { /* gone */ }
  const kind = (cmdline.match(/--type=([a-z-]+)/) || [0, "browser"])[1];
  return { pid, kind, rss: field("Rss"), private: field("Private_Clean") + field("Private_Dirty"), anonymous: field("Anonymous") };
}

// The memory of the whole tree under pid, and per kind of process (browser, renderer, gpu-process,
// zygote, utility), in KiB. A renderer is forked from a zygote and keeps its command line.
function treeMemory(pid) {
  const total = { rss: 0, private: 0, anonymous: 0 };
  const kinds = {};
  const kindOf = new Map();
  for (const [p, parent] of tree(pid)) {
    let m;
    try { m = processMemory(p); } catch { continue; }
    if (m.kind === "zygote" && kindOf.get(parent) === "zygote") m.kind = "renderer";
    kindOf.set(p, m.kind);
    for (const k of Object.keys(total)) total[k] += m[k];
    const slot = (kinds[m.kind] ??= { rss: 0, private: 0, anonymous: 0, count: 0 });
    for (const k of Object.keys(total)) slot[k] += m[k];
    slot.count += 1;
  }
  return { ...total, kinds };
}

module.exports = { sides, startServer, once, rotate, median, spread, treeMemory };
