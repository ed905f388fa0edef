// Idle-memory benchmark: the memory of the whole process tree (the program and every web engine
// process under it) 15 s after start, the launcher's home page against a bare web view showing
// one embedded page, in rounds of the same run whose order rotates. RSS and private memory
// (private clean + private dirty) come from /proc/PID/smaps_rollup. The launcher runs with its
// official server unreachable and, given the test-hooks build and the development server, with
// that server answering on loopback (its logo and background pictures shown).
// Usage (under xvfb-run, in a network namespace of its own):
//   node idle_memory.cjs LAUNCHER BARE [HOOKS DEVSERVER] [--rounds N] [--after SECONDS]
// Ends with status 1 when a launcher side's median ratio is above the pass mark.
"use strict";
const { sides, startServer, once, rotate, median, spread, treeMemory } = require("./lib/webview_sides.cjs");
const { waitFor } = require("../tests/e2e/launcher.cjs");

const PASS_MARK = 1.1;

const args = process.argv.slice(2);
const option = (name, fallback) => { const at = args.indexOf(name); return at >= 0 ? Number(args.splice(at, 2)[1]) : fallback; };
const rounds = option("--rounds", 5);
const after = option("--after", 15);
const [launcher, bare, hooks, devserverProgram] = args;
if (!launcher || !bare || !(rounds > 0) || !(after > 0)) {
  console.error("usage: node idle_memory.cjs LAUNCHER BARE [HOOKS DEVSERVER] [--rounds N] [--after SECONDS]");
  process.exit(2);
}

const idle = (side) => once(side, async ({ started, pid, cdp }) => {
  // The launcher's page has ended its start-up long before; waiting for it keeps a slow start
  // from being measured half-way.
  if (side.launcher) await waitFor("the home page's start-up", () => cdp.eval("document.body?.dataset.started === 'true'"), 30000);
  const wait = started + after * 1000 - Date.now();
  if (wait > 0) await new Promise((r) => setTimeout(r, wait));
  return treeMemory(pid);
});

const mb = (kib) => kib / 1024;

(async () => {
  const devserver = hooks && devserverProgram ? await startServer(devserverProgram) : undefined;
  try {
    const list = sides({ launcher, bare, hooks, devserver });
    const results = await rotate(list, rounds, idle);
    const peer = results[list[0].name];
    console.log(`memory of the process tree ${after} s after start, MB, ${rounds} rounds, order rotating; min / median / max`);
    const line = (name, rs) => {
      const renderer = rs.map((r) => r.kinds.renderer ?? { rss: 0, private: 0, anonymous: 0 });
      return `${name}: RSS ${spread(rs.map((r) => mb(r.rss)))}, private ${spread(rs.map((r) => mb(r.private)))}; ` +
        `renderer RSS ${spread(renderer.map((r) => mb(r.rss)))}, private ${spread(renderer.map((r) => mb(r.private)))}, ` +
        `anonymous ${spread(renderer.map((r) => mb(r.anonymous)))}; load ${spread(rs.map((r) => r.load), 1)}`;
    };
    console.log(line(list[0].name, peer));
    let met = true;
    for (const side of list.slice(1)) {
      const mine = results[side.name];
      const rss = mine.map((r, i) => r.rss / peer[i].rss);
      const priv = mine.map((r, i) => r.private / peer[i].private);
      const ok = median(rss) <= PASS_MARK && median(priv) <= PASS_MARK;
      met &&= ok;
      console.log(line(side.name, mine));
      console.log(`  ratio to the bare view per round: RSS ${spread(rss, 2)}, private ${spread(priv, 2)} (pass mark ${PASS_MARK}: ${ok ? "met" : "NOT met"})`);
    }
    if (process.env.BENCH_DETAIL) console.log(JSON.stringify(results, null, 1));
    process.exitCode = met ? 0 : 1;
  } finally {
    if (devserver) await devserver.stop();
  }
})().catch((e) => { console.error(e); process.exit(2); });
