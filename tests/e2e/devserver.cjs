// Starts the development server (tools/devserver) and speaks to it as its clients do.
"use strict";
const http = require("node:http");
const https = require("node:https");
const { spawnGroup, endGroup } = require("./launcher.cjs");

class Devserver {
  static all = [];

  // Resolves once it printed "ready", with what it printed ("NAME VALUE" lines) as `info`.
  static start(args, program = process.env.TERVANE_DEVSERVER) {
    const d = new Devserver();
    Devserver.all.push(d);
    d.proc = spawnGroup(program, args, { stdio: ["ignore", "pipe", "pipe"] });
    d.output = "";
    d.exited = new Promise((resolve) => d.proc.on("exit", (code, signal) => resolve({ code, signal })));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the devserver did not get ready: ${d.output}`)), 20000);
      d.proc.stdout.on("data", (chunk) => {
        d.output += chunk;
        if (d.info || !d.output.includes("\nready\n")) return;
        clearTimeout(timer);
        d.info = Object.fromEntries(d.output.split("\n").filter((l) => l.includes(" "))
          .map((l) => [l.slice(0, l.indexOf(" ")), l.slice(l.indexOf(" ") + 1)]));
        resolve(d);
      });
      d.proc.stderr.on("data", (chunk) => (d.output += chunk));
      d.exited.then((e) => { clearTimeout(timer); if (!d.info) reject(new Error(`the devserver ended (${JSON.stringify(e)}): ${d.output}`)); });
    });
  }

  running() { return this.proc.exitCode === null && this.proc.signalCode === null; }

  // SIGTERM, then its exit; then nothing of its group is left.
  async stop() {
    if (this.running()) this.proc.kill("SIGTERM");
    let timer;
    const r = await Promise.race([this.exited, new Promise((resolve) => (timer = setTimeout(() => {
      resolve({ code: null, signal: "SIGKILL" });
    }, 10000)))]);
    clearTimeout(timer);
    endGroup(this.proc);
    return r;
  }
}

// One request; the body as a Buffer. `body` goes as JSON.
function request(url, { method = "GET", body, headers = {}, ca } = {}) {
  const lib = url.startsWith("https:") ? https : http;
  return new Promise((resolve, reject) => {
    const req = lib.request(url, { method, headers, ca }, (res) => {
      const chunks = [];
      res.on("data", (d) => chunks.push(d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on("error", reject);
    req.setTimeout(10000, () => req.destroy(new Error(`no answer from ${url}`)));
    if (body !== undefined) {
      req.setHeader("Content-Type", "application/json");
      req.end(JSON.stringify(body));
    } else req.end();
  });
}

module.exports = { Devserver, request };
