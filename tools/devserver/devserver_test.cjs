// The development server end to end, as its clients meet it: usage: node devserver_test.cjs
// DEVSERVER QXBUILD. The build it serves downloads and validates with qxbuild; the account service,
// the feed over WSS, the plain-HTTP presence image and a CA given to it.
"use strict";
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const WebSocket = require("ws");

const { Devserver, request } = require("../../tests/e2e/devserver.cjs");

const [devserver, qxbuild] = process.argv.slice(2);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "devserver-test-"));
const start = (args) => Devserver.start(args, devserver);

// The messages a feed connection gets until it has `count`, or its refusal status.
function feed(url, ca, token, count) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { ca, headers: token ? { Authorization: `Bearer ${token}` } : {} });
    const got = [];
    const timer = setTimeout(() => reject(new Error(`feed gave ${JSON.stringify(got)}`)), 10000);
    ws.on("unexpected-response", (_, res) => { clearTimeout(timer); resolve({ refused: res.statusCode }); });
    ws.on("message", (m, binary) => {
      assert.equal(binary, false);
      got.push(JSON.parse(m.toString()));
      if (got.length === count) { clearTimeout(timer); ws.close(); resolve({ messages: got }); }
    });
    ws.on("error", (e) => { if (!ws.listenerCount("unexpected-response")) reject(e); });
  });
}

async function main() {
  const secrets = path.join(dir, "secrets.json");
  const first = await start(["--ca-dir", path.join(dir, "ca"), "--bundles", "3", "--bundle-size", "200000", "--secrets-file", secrets]);
  const { info } = first;
  const ca = fs.readFileSync(info.ca);
  const api = (p, o = {}) => request(`https://${info.endpoint}${p}`, { ca, ...o });

  // The server's description names the build, and its manifest's files download and validate.
  const desc = JSON.parse((await api("/")).body);
  assert.deepEqual(desc.game_versions, [info.build]);
  const manifest = await api(`/versions/${info.build}`);
  assert.equal(manifest.status, 200);
  const m = JSON.parse(manifest.body);
  assert.equal(m.uuid, info.build);
  assert.equal(m.asset_url, info.assets);
  assert.equal(Object.keys(m.bundles).length, 3);
  // The whole manifest: totals that add up, and the main file's digest and size.
  const bundles = Object.values(m.bundles);
  assert.equal(m.total_compressed_size, bundles.reduce((n, b) => n + b.compressed_info.size, 0));
  assert.equal(m.total_uncompressed_size,
    bundles.reduce((n, b) => n + Object.values(b.uncompressed_info).reduce((k, f) => k + f.size, 0), 0));
  assert.ok(m.total_compressed_size > 0 && m.total_uncompressed_size > 0);
  assert.match(m.main_file_info.hash, /^[0-9a-f]{64}$/);
  assert.ok(m.main_file_info.size > 0);
  fs.writeFileSync(path.join(dir, "manifest.json"), manifest.body);
  const cache = path.join(dir, "cache");
  fs.mkdirSync(cache);
  execFileSync(qxbuild, ["download", "--ca-file", info.ca, path.join(dir, "manifest.json"), cache], { stdio: "pipe" });
  assert.deepEqual(fs.readdirSync(cache).sort(), ["Level0.unity3d", "Level1.unity3d", "Level2.unity3d", "main.unity3d"]);
  execFileSync(qxbuild, ["validate", "--ca-file", info.ca, path.join(dir, "manifest.json"), cache], { stdio: "pipe" });

  // The account service from registration to the cookie.
  assert.equal((await api("/account/register", { method: "POST", body: { username: "ana", password: "pw1", email: null } })).status, 201);
  assert.equal((await api("/account/register", { method: "POST", body: { username: "ana", password: "x", email: null } })).status, 409);
  assert.equal((await api("/auth", { method: "POST", body: { username: "ana", password: "nope" } })).status, 401);
  const login = (await api("/auth", { method: "POST", body: { username: "ana", password: "pw1" } })).body.toString();
  const session = JSON.parse((await api("/auth/session", { method: "POST", headers: { Authorization: `Bearer ${login}` } })).body);
  assert.equal(session.username, "ana");
  const bearer = { Authorization: `Bearer ${session.session_token}` };
  assert.equal((await api("/account/update/email", { method: "POST", headers: bearer, body: { new_email: "ana@example.test" } })).status, 200);
  assert.deepEqual(JSON.parse((await api("/account", { headers: bearer })).body), { username: "ana", email: "ana@example.test" });
  assert.equal((await api("/account/update/password", { method: "POST", headers: bearer, body: { new_password: "pw2" } })).status, 204);
  assert.equal((await api("/auth", { method: "POST", body: { username: "ana", password: "pw2" } })).status, 200);
  assert.equal((await api("/account/otp", { method: "POST", body: { email: "ana@example.test" } })).status, 200);
  const cookie = JSON.parse((await api("/cookie", { method: "POST", headers: bearer })).body);
  assert.equal(cookie.username, "ana");
  assert.ok(cookie.expires > Date.now() / 1000, JSON.stringify(cookie));
  assert.equal(JSON.parse((await api("/status")).body).player_count, 3);
  assert.match((await api("/announcements.md")).body.toString(), /^# /);

  // The feed takes only a session token.
  assert.deepEqual(await feed(info.feed, ca, null, 1), { refused: 401 });
  assert.deepEqual(await feed(info.feed, ca, login, 1), { refused: 401 });
  assert.deepEqual(await feed(info.feed, ca, session.session_token, 2), { messages: ["Started", { PlayerEntered: "In the lobby" }] });

  // Images: the presence image over plain HTTP on the same port, the icon an icon file.
  const presence = await request(info["presence-image"] + "?t=1", { method: "HEAD" });
  assert.equal(presence.status, 200);
  assert.equal(presence.headers["content-type"], "image/png");
  const png = (await request(info["presence-image"])).body;
  assert.equal(png.subarray(0, 8).toString("latin1"), "\x89PNG\r\n\x1a\n");
  const icon = (await api("/launcher/icon.ico")).body;
  assert.deepEqual([...icon.subarray(0, 6)], [0, 0, 1, 0, 1, 0]);
  assert.equal(icon.subarray(22, 26).toString("latin1"), "\x89PNG");
  fs.writeFileSync(path.join(dir, "icon.ico"), icon);
  assert.equal(execFileSync("identify", ["-format", "%wx%h", path.join(dir, "icon.ico")], { encoding: "utf8" }), "64x64");
  for (const p of ["/launcher/logo.png", "/launcher/background.png", "/announcements.png"]) {
    const r = await api(p);
    assert.equal(r.status, 200, p);
    fs.writeFileSync(path.join(dir, "img.png"), r.body);
    const size = execFileSync("identify", ["-format", "%wx%h", path.join(dir, "img.png")], { encoding: "utf8" });
    assert.match(size, /^\d+x\d+$/, p);
  }
  const latest = JSON.parse((await api("/releases/launcher/latest.json")).body);
  assert.match(latest.version, /^\d+\.\d+\.\d+/);
  assert.equal((await api("/releases/launcher/latest-beta.json")).status, 200);

  // A CA given to it signs the certificate; no certificate of its own is written.
  const given = path.join(dir, "given");
  fs.mkdirSync(given);
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=Given CA",
    "-days", "1", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
    "-keyout", path.join(given, "ca.key"), "-out", path.join(given, "ca.pem")], { stdio: "pipe" });
  const second = await start(["--ca", path.join(given, "ca.pem"), "--ca-key", path.join(given, "ca.key")]);
  assert.equal(second.info.ca, path.join(given, "ca.pem"));
  const givenCa = fs.readFileSync(path.join(given, "ca.pem"));
  assert.equal((await request(`https://${second.info.endpoint}/status`, { ca: givenCa })).status, 200);
  await assert.rejects(request(`https://${second.info.endpoint}/status`, { ca }), /certificate/);
  assert.deepEqual(fs.readdirSync(given).sort(), ["ca.key", "ca.pem"]);

  // SIGTERM ends it with 0, after it wrote what it handed out.
  assert.deepEqual(await first.stop(), { code: 0, signal: null });
  const handed = JSON.parse(fs.readFileSync(secrets, "utf8"));
  assert.deepEqual(handed.login_tokens.length, 2);
  assert.equal(handed.login_tokens[0], login);
  assert.deepEqual(handed.session_tokens, [session.session_token]);
  assert.deepEqual(handed.cookies, [cookie.cookie]);
  assert.deepEqual(await second.stop(), { code: 0, signal: null });
}

main().then(
  () => console.log("devserver test passed"),
  (e) => { console.error(`devserver test FAILED\n${e.stack ?? e}`); process.exitCode = 1; },
).finally(() => {
  for (const d of Devserver.all) if (d.running()) d.proc.kill("SIGKILL");
  fs.rmSync(dir, { recursive: true, force: true });
});
