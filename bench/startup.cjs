// Start-up benchmark: time from process start to the first contentful paint of the launcher's home
// page, against a bare web view showing one embedded page, in rounds of the same run whose order
// rotates. The launcher runs twice a round: with its official server unreachable, and (given the
// test-hooks build and the development server) with that server answering on loopback.
// Usage (under xvfb-run, in a network namespace of its own):
//   node startup.cjs LAUNCHER BARE [HOOKS DEVSERVER] [--rounds N]
// Ends with status 1 when a launcher side's median ratio is above the pass mark.
"use strict";
const { sides, startServer, once, rotate, median, spread } = require("./lib/webview_sides.cjs");

const PASS_MARK = 1.2;

const args = process.argv.slice(2);
const roundsAt = args.indexOf("--rounds");
const rounds = roundsAt >= 0 ? Number(args.splice(roundsAt, 2)[1]) : 9;
const [launcher, bare, hooks, devserverProgram] = args;
if (!launcher || !bare || !(rounds > 0)) {
  console.error("usage: node startup.cjs LAUNCHER BARE [HOOKS DEVSERVER] [--rounds N]");
  process.exit(2);
}

const firstPaint = (side) => once(side, async ({ started, painted, cdp }) => {
  if (process.env.BENCH_DETAIL) {
    // Where the time went, in ms after the spawn: the page's navigation start, its milestones and
    // its resources (each when it started and ended).
    const detail = await cdp.eval(`(() => {
      const n = performance.getEntriesByType("navigation")[0] || {};
      const at = (t) => Math.round(performance.timeOrigin + t - ${started});
      return JSON.stringify({
        navigation: at(0), responseEnd: at(n.responseEnd), domInteractive: at(n.domInteractive),
        domContentLoaded: at(n.domContentLoadedEventEnd), load: at(n.loadEventEnd),
        resources: performance.getEntriesByType("resource").map((r) => [r.name.replace(/^.*\\//, ""), at(r.startTime), at(r.responseEnd)]),
      });
    })()`);
    console.log(side.name, "paint", (painted - started).toFixed(0), detail);
  }
  return { ms: painted - started };
});

(async () => {
  const devserver = hooks && devserverProgram ? await startServer(devserverProgram) : undefined;
  try {
    const list = sides({ launcher, bare, hooks, devserver });
    for (const side of list) await firstPaint(side);  // warms the file cache for every side
    const results = await rotate(list, rounds, firstPaint);
    const peer = results[list[0].name];
    console.log(`first paint after start, ${rounds} rounds, order rotating; min / median / max`);
    console.log(`${list[0].name}: ${spread(peer.map((r) => r.ms))} ms, load ${spread(peer.map((r) => r.load), 1)}`);
    let met = true;
    for (const side of list.slice(1)) {
      const mine = results[side.name];
      const ratios = mine.map((r, i) => r.ms / peer[i].ms);
      const ok = median(ratios) <= PASS_MARK;
      met &&= ok;
      console.log(`${side.name}: ${spread(mine.map((r) => r.ms))} ms, load ${spread(mine.map((r) => r.load), 1)}; ` +
        `ratio to the bare view per round ${spread(ratios, 2)} (pass mark ${PASS_MARK}: ${ok ? "met" : "NOT met"})`);
    }
    process.exitCode = met ? 0 : 1;
  } finally {
    if (devserver) await devserver.stop();
  }
})().catch((e) => { console.error(e); process.exit(2); });
