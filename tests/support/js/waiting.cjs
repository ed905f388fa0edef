// Small helpers that the whole-program tests, the page tests in the launcher's engine and the
// start-up benchmarks share: waiting on a condition, a free loopback port, and a JSON answer.
"use strict";
const http = require("node:http");
const net = require("node:net");

// Waits for check() to give a truthy value, trying again every `every` ms until the deadline.
async function waitFor(what, check, ms = 20000, every = 50) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// Qt WebEngine refuses port 0 for its DevTools endpoint, so the system picks a free port here first.
function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A JSON answer from a loopback address (the DevTools endpoint's target list), given up after 2 s.
function getJson(url) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, (res) => {
      let body = "";
      res.on("data", (d) => (body += d));
      res.on("end", () => {
        try { resolve(JSON.parse(body)); } catch (e) { reject(e); }
      });
    });
    req.on("error", reject);
    req.setTimeout(2000, () => req.destroy(new Error("timeout")));
  });
}

module.exports = { waitFor, freePort, getJson };
