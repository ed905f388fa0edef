// Whole-program scenarios; usage: node run.cjs SCENARIO (under xvfb-run).
"use strict";
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { Launcher, waitFor, windowInfo, trayIconCentre, spawnGroup, endGroup, PAGE_PREFIX } = require("./launcher.cjs");
const { Devserver } = require("./devserver.cjs");
const { freePort } = require("../support/js/waiting.cjs");

const BANNER = "Tervane Launcher v0.9.1 (based on Halvest Launcher)";

// Standard deviation of the screen's pixels: 0 for a screen of one colour.
function screenSpread(file) {
  execFileSync("import", ["-window", "root", file]);
  return Number(execFileSync("convert", [file, "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"], { encoding: "utf8" }));
}

// Where each character of `fragment` inside the element is painted: the pairs of neighbours on one
// line whose second stands left of the first, which is out of order for left-to-right text. The
// marks that set text apart for its direction count as nothing.
async function outOfOrder(cdp, selector, fragment) {
  return cdp.eval(`((selector, fragment) => {
    const root = document.querySelector(selector);
    if (!root) return { found: false };
    const chars = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n; (n = walker.nextNode());)
      for (let i = 0; i < n.data.length; i++) if (!/[\\u2066-\\u2069]/.test(n.data[i])) chars.push({ n, i, c: n.data[i] });
    const at = chars.map((x) => x.c).join("").indexOf(fragment);
    if (at < 0) return { found: false, text: chars.map((x) => x.c).join("") };
    const boxes = chars.slice(at, at + fragment.length).filter((x) => x.c.trim()).map((x) => {
      const r = document.createRange();
      r.setStart(x.n, x.i);
      r.setEnd(x.n, x.i + 1);
      const b = r.getBoundingClientRect();
      return { c: x.c, left: b.left, top: b.top, height: b.height };
    });
    const wrong = [];
    for (let k = 1; k < boxes.length; k++) {
      const [a, b] = [boxes[k - 1], boxes[k]];
      if (Math.abs(a.top - b.top) < a.height / 2 && b.left < a.left - 0.5) wrong.push(a.c + b.c);
    }
    return { found: true, wrong };
  })(${JSON.stringify(selector)}, ${JSON.stringify(fragment)})`);
}

// The rows of dark pixels (text) inside a box of a light screenshot, top to bottom, each with the
// columns where its ink starts and ends. The box's frame is left out.
function inkRows(file, box) {
  const { PNG } = require("pngjs");
  const png = PNG.sync.read(fs.readFileSync(file));
  const dark = (x, y) => {
    const i = (y * png.width + x) * 4;
    return png.data[i] + png.data[i + 1] + png.data[i + 2] < 3 * 128;
  };
  const rows = [];
  let current = null;
  for (let y = box.y + 3; y < box.y + box.height - 3; y++) {
    let left = -1, right = -1;
    for (let x = box.x + 3; x < box.x + box.width - 3; x++) if (dark(x, y)) { if (left < 0) left = x; right = x; }
    if (left < 0) { current = null; continue; }
    if (!current) rows.push((current = { left, right }));
    current.left = Math.min(current.left, left);
    current.right = Math.max(current.right, right);
  }
  return rows.map((r) => ({ left: r.left - box.x, right: r.right - box.x }));
}

const scenarios = {
  // The launcher starts hidden, its home page runs its start-up and shows the window.
  async start() {
    const l = await Launcher.start();
    try {
      const cdp = await l.page();
      await l.started();
      const info = await waitFor("the window to be shown", () => windowInfo()?.viewable && windowInfo());
      assert.equal(info.width, 1280);
      assert.equal(info.height, 720);
      // Centred on the 1600x900 screen.
      assert.ok(Math.abs(info.x - (1600 - 1280) / 2) <= 2, `x ${info.x}`);
      assert.equal(await cdp.eval("location.href"), PAGE_PREFIX + "index.html");

      // The page's reload_state loaded the state files and saved them back: a first run.
      assert.equal(await cdp.eval("document.getElementById('reload-error') === null"), true);
      for (const f of ["config.json", "servers.json", "launch_profiles.json", "tokens.json"])
        assert.ok(fs.existsSync(path.join(l.home, "config", "TervaneLauncher", f)), `${f} was not written`);
      const shot = path.join(l.home, "screen.png");
      const spread = screenSpread(shot);
      assert.ok(spread > 0.02, `the screenshot looks blank (spread ${spread})`);

      await l.logHas(BANNER);
      await l.logHas("Failed to create the tray icon: no system tray is available");
      assert.ok(!l.log().includes("Failed to load the launcher state"));

      // Commands and framework operations from our own page.
      assert.deepEqual(await cdp.call("command", "get_platform"), { ok: true, value: "linux" });
      assert.deepEqual(await cdp.call("command", "Get_platform"), { ok: false, value: "Command Get_platform not found" });
      assert.deepEqual(await cdp.call("command", "delete_server"), {
        ok: false,
        value: "invalid args `uuid` for command `delete_server`: command delete_server missing required key uuid",
      });
      assert.deepEqual(await cdp.call("op", "app|version"), { ok: true, value: "0.9.1" });
      assert.deepEqual(await cdp.call("op", "dialog|message"), { ok: false, value: "Command dialog|message not allowed by ACL" });
      assert.deepEqual(await cdp.call("op", "opener|open_url", { url: "file:///etc/hostname" }), {
        ok: false, value: "Not allowed to open url file:///etc/hostname" });
      assert.deepEqual(await cdp.call("op", "window|fly"), { ok: false, value: "Command window|fly not found" });

      // The path rules of the embedded pages.
      // (Qt WebEngine 6.4 has no fetch() for custom schemes; XMLHttpRequest reaches them.)
      const fetched = await cdp.eval(`Promise.all(["/", "/settings", "/no/such/page", "/404"].map(p =>
        new Promise((resolve, reject) => {
          const x = new XMLHttpRequest();
          x.open("GET", p);
          x.onload = () => resolve(x.responseText);
          x.onerror = () => reject("request of " + p + " failed");
          x.send();
        }).then(t => t.includes("This page could not be found") ? "404" : t.includes('id="app"') ? "home" : "other")))`);
      assert.deepEqual(fetched, ["home", "home", "home", "404"]);

      // The view does not leave our pages.
      await cdp.eval("location.href = 'file:///etc/hostname'; true");
      await cdp.eval("new Promise(r => setTimeout(r, 300))");
      assert.equal(await cdp.eval("location.href"), PAGE_PREFIX + "index.html");

      // Addresses of other kinds go to the desktop's opener; so do folders.
      assert.deepEqual(await cdp.call("op", "opener|open_url", { url: "https://example.org/a?b=1" }), { ok: true, value: null });
      await cdp.eval("location.href = 'https://example.org/nav'; true");
      await waitFor("the link to reach the opener", () => l.opened().includes("https://example.org/nav"));
      assert.equal(await cdp.eval("location.href"), PAGE_PREFIX + "index.html");
      assert.deepEqual(await cdp.call("command", "open_reshade_folder"), { ok: true, value: null });
      const reshade = path.join(l.home, "data", "TervaneLauncher", "reshade");
      assert.ok(fs.statSync(reshade).isDirectory());
      await waitFor("the folder to reach the opener", () => l.opened().includes("file://" + reshade));
      assert.deepEqual(l.opened(), ["https://example.org/a?b=1", "https://example.org/nav", "file://" + reshade]);

      // Quit with no game running ends the process with code 0.
      cdp.call("command", "quit_app").catch(() => {});
      assert.deepEqual(await l.exit(), { code: 0, signal: null }, l.output.slice(-2000));
    } finally {
      await l.stop();
    }
  },

  // A second start hands its link to the first launcher and ends with code 0.
  async second_start() {
    const l = await Launcher.start({ register: true });
    try {
      await l.started();
      // Started without ZRL_NO_REGISTRATION, the launcher registered its scheme for this user.
      const entry = fs.readFileSync(path.join(l.home, "data", "applications", "tervane-launcher.desktop"), "utf8");
      assert.ok(entry.includes(`Exec="${process.env.TERVANE_LAUNCHER}" %u`), entry);
      assert.ok(entry.includes("MimeType=x-scheme-handler/tervane;"), entry);
      const mimeapps = fs.readFileSync(path.join(l.home, "config", "mimeapps.list"), "utf8");
      assert.equal(mimeapps, "[Default Applications]\nx-scheme-handler/tervane=tervane-launcher.desktop\n");
      const link = "tervane://server?ip=127.0.0.1:23000&version=abc";
      const second = await l.second([link]);
      assert.equal(second.code, 0, second.out);
      assert.ok(!second.out.includes("Remote debugging"), "the second launcher opened a page");
      await l.logHas(`Handling deep link: ${link}`);
      // Only the first process writes the banner.
      assert.equal(l.log().split(BANNER).length - 1, 1);
      // Two arguments are no link: the windows are only shown.
      const plain = await l.second([link, "x"]);
      assert.equal(plain.code, 0);
      assert.ok(l.running());
      // Closing the only window with no game running ends the launcher with code 0.
      assert.deepEqual(await l.cdp.call("op", "window|close"), { ok: true, value: null });
      assert.deepEqual(await l.exit(), { code: 0, signal: null });
    } finally {
      await l.stop();
    }
  },

  // Server links: one given at start waits for the page's first reload_state; one handed over by a
  // second start reaches the running launcher as `activation_pending`, and the page takes both.
  async activation() {
    const startLink = "tervane://server?ip=10.0.0.5&ip=10.0.0.6&version=v1&description=Start+link";
    const l = await Launcher.start({ args: [startLink] });
    try {
      const cdp = await l.started();
      const take = () => cdp.call("command", "take_pending_activations");
      await l.logHas(`Handling deep link: ${startLink}`);
      // The home page took the start link's activation (an add_server, which it leaves alone)
      // before it marked itself started.
      assert.deepEqual(await take(), { ok: true, value: [] });
      const notices = () => cdp.eval(`[...document.querySelectorAll(".alert-toast .alert-text")].map((e) => e.textContent)`);
      assert.deepEqual((await notices()).filter((t) => t.includes("Start link")), []);

      // The official server is saved as trusted: a link to its endpoint launches it.
      const servers = await cdp.call("command", "get_servers");
      assert.equal(servers.ok, true);
      const official = servers.value.servers[0];
      assert.equal(official.trusted, true);
      await cdp.eval(`window.__activation = new Promise((resolve) => window.__TERVANE__.listen("activation_pending", resolve)); true`);
      await cdp.call("op", "window|hide");
      await waitFor("the window to be hidden", () => windowInfo() && !windowInfo().viewable);
      const link = `tervane://server/?endpoint=${encodeURIComponent(official.endpoint)}&version=any`;
      const second = await l.second([link]);
      assert.equal(second.code, 0, second.out);
      const event = await cdp.eval(`Promise.race([window.__activation,
        new Promise((_, reject) => setTimeout(() => reject("no activation_pending event"), 15000))])`);
      assert.deepEqual(event, { event: "activation_pending", payload: null });
      // The home page takes the launch_server activation and plays on the official server; with
      // no sign-in saved, its session request fails and it asks for a sign-in.
      await waitFor("the home page to ask for a sign-in", async () => (await notices()).includes("Please log in again."));
      assert.deepEqual(await take(), { ok: true, value: [] });
      await waitFor("the window to be shown again", () => windowInfo()?.viewable);

      // A link with another command only alerts.
      await cdp.eval(`window.__alert = new Promise((resolve) => window.__TERVANE__.listen("alert", resolve)); true`);
      assert.equal((await l.second(["tervane://Server?ip=1"])).code, 0);
      const alert = await cdp.eval(`Promise.race([window.__alert,
        new Promise((_, reject) => setTimeout(() => reject("no alert event"), 15000))])`);
      assert.deepEqual(alert, { event: "alert", payload: { variant: "error", message: "Invalid link" } });
      await l.logHas("Unknown protocol activation command: Server");
    } finally {
      await l.stop();
    }
  },

  // A page of another origin in the main window reaches neither commands nor operations.
  async foreign_page() {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end("<!doctype html><title>foreign</title><p>foreign page</p>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const origin = `http://127.0.0.1:${server.address().port}`;
    const l = await Launcher.start({ hooks: true, env: { TERVANE_TEST_FOREIGN_ORIGIN: origin } });
    try {
      const cdp = await l.started();
      assert.deepEqual(await cdp.call("command", "get_platform"), { ok: true, value: "linux" });
      await cdp.eval(`location.href = ${JSON.stringify(origin + "/page.html")}; true`);
      cdp.close();
      const t = await l.target((t) => t.url.startsWith(origin));
      const foreign = await require("./launcher.cjs").Cdp.connect(t.webSocketDebuggerUrl);
      l.cdp = foreign;
      await waitFor("the foreign page's bridge", () => foreign.eval("document.title === 'foreign' && !!window.__TERVANE__"));
      assert.deepEqual(await foreign.call("command", "get_platform"), { ok: false, value: "Command get_platform not allowed by ACL" });
      assert.deepEqual(await foreign.call("command", "quit_app"), { ok: false, value: "Command quit_app not allowed by ACL" });
      assert.deepEqual(await foreign.call("op", "window|hide"), { ok: false, value: "Command window|hide not allowed by ACL" });
      assert.deepEqual(await foreign.call("op", "opener|open_url", { url: "https://example.org" }), {
        ok: false, value: "Command opener|open_url not allowed by ACL" });
      assert.ok(l.running());
    } finally {
      await l.stop();
      server.close();
    }
  },

  // With a game counted, close hides the windows and the launcher goes on; quit is refused too.
  async close_with_game() {
    const l = await Launcher.start({ hooks: true, env: { TERVANE_TEST_RUNNING_GAMES: "1" } });
    try {
      const cdp = await l.started();
      await waitFor("the window to be shown", () => windowInfo()?.viewable);
      assert.deepEqual(await cdp.call("op", "window|close"), { ok: true, value: null });
      await l.logHas("1 running games detected, preventing close and hiding instead.");
      await waitFor("the window to be hidden", () => windowInfo() && !windowInfo().viewable);
      assert.ok(l.running());
      assert.deepEqual(await cdp.call("command", "quit_app"), { ok: true, value: null });
      await l.logHas("1 running games detected, preventing exit.");
      assert.deepEqual(await cdp.call("op", "window|is_visible"), { ok: true, value: false });
      assert.ok(l.running());
      // Starting the launcher again brings the window back.
      const second = await l.second([]);
      assert.equal(second.code, 0);
      await waitFor("the window to be shown again", () => windowInfo()?.viewable);
      assert.ok(l.running());
    } finally {
      await l.stop();
    }
  },

  // Events sent from the runtime's threads reach the page's listeners, their payloads as data.
  async events() {
    const payload = { variant: "info", message: "</script><script>window.injected=1</script>\u2028'\"`${x}` ✓" };
    const l = await Launcher.start({ hooks: true, env: { TERVANE_TEST_EMIT: JSON.stringify(payload) } });
    try {
      const cdp = await l.started();
      const got = await cdp.eval(`Promise.all(["alert", "cache_progress", "game_files_done", "activation_pending"].map(name =>
        new Promise((resolve, reject) => {
          setTimeout(() => reject("no " + name + " event"), 10000);
          window.__TERVANE__.listen(name, e => resolve(e));
        })))`);
      for (const [i, name] of ["alert", "cache_progress", "game_files_done", "activation_pending"].entries())
        assert.deepEqual(got[i], { event: name, payload });
      assert.equal(await cdp.eval("window.injected === undefined"), true);
    } finally {
      await l.stop();
    }
  },

  // The log package and the update check answer through the real window; the updater's operations
  // take only an update that the check registered.
  async diagnostics() {
    const l = await Launcher.start({ env: { TERVANE_UPDATE_BASE_URL: "https://127.0.0.1:1/feed" } });
    try {
      const cdp = await l.started();
      // No file manager on this session's bus: the reply is the package's path.
      const pkg = await cdp.call("command", "create_log_package");
      assert.equal(pkg.ok, true, String(pkg.value));
      assert.equal(path.dirname(pkg.value), path.join(l.home, "data", "TervaneLauncher", "log_packages"));
      assert.match(path.basename(pkg.value), /^logs_\d+\.zip$/);
      execFileSync("unzip", ["-tq", pkg.value]);
      const listing = execFileSync("zipinfo", ["-1", pkg.value], { encoding: "utf8" }).split("\n").filter(Boolean);
      assert.ok(listing.includes("Tervane Launcher.log"), listing.join(", "));
      assert.ok(listing.includes("config.json"), listing.join(", "));
      assert.ok(!listing.includes("tokens.json") && !listing.includes("servers.json"), listing.join(", "));

      const update = await cdp.call("command", "check_for_update");
      assert.equal(update.ok, false);
      assert.match(update.value, /^Request to https:\/\/127\.0\.0\.1:1\/feed\/latest\.json failed: /);
      for (const op of ["updater|download", "updater|download_and_install"])
        assert.deepEqual(await cdp.call("op", op, { rid: 1, onEvent: "progress" }),
          { ok: false, value: "No pending update with resource id 1" });
      assert.deepEqual(await cdp.call("op", "updater|check"), { ok: false, value: "Command updater|check not allowed by ACL" });
    } finally {
      await l.stop();
    }
  },

  // restart_app ends this launcher and starts a new one with the same arguments.
  async restart() {
    const marker = `--e2e-marker-${process.pid}-${Date.now()}`;
    const l = await Launcher.start({ args: [marker] });
    let next = null;
    const cmdlineOf = (pid) => fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean);
    try {
      const cdp = await l.started();
      cdp.call("command", "restart_app").catch(() => {});
      assert.deepEqual(await l.exit(), { code: 0, signal: null });
      next = await waitFor("the new launcher", () => fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p)).find((p) => {
        try { return p !== String(l.proc.pid) && cmdlineOf(p).includes(marker); } catch { return false; }
      }));
      assert.deepEqual(cmdlineOf(next), [process.env.TERVANE_LAUNCHER, marker]);
      await waitFor("the new launcher's banner", () => l.log().split(BANNER).length - 1 === 2);
      const again = await l.page(false);
      await waitFor("the new page", () => again.eval("document.body.dataset.started === 'true'"));
      again.call("command", "quit_app").catch(() => {});
      await waitFor("the new launcher to end", () => !fs.existsSync(`/proc/${next}`));
    } finally {
      // Whatever happened, no launcher with this run's marker is left behind.
      for (const p of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
        try { if (cmdlineOf(p).includes(marker)) process.kill(Number(p), "SIGKILL"); } catch {}
      }
      await l.stop();
    }
  },

  // The page keeps its one size: Ctrl with the wheel or the zoom keys leaves the zoom at 1. The
  // view's own menu has nothing to offer but editing in text fields. The window's states follow
  // the page's operations.
  async view() {
    const l = await Launcher.start({ hooks: true, env: { TERVANE_TEST_MENUS: "1" } });
    try {
      const cdp = await l.started();
      const info = await waitFor("the window to be shown", () => windowInfo()?.viewable && windowInfo());
      assert.equal(await cdp.eval("window.devicePixelRatio"), 1);
      await cdp.eval(`window.__seen = { wheel: 0, keys: 0 };
        addEventListener("wheel", () => window.__seen.wheel++, { passive: true });
        addEventListener("keydown", (e) => { if (e.ctrlKey) window.__seen.keys++; });
        const probe = document.createElement("input");
        probe.id = "probe";
        probe.style.cssText = "position:fixed;left:20px;top:20px;width:200px;height:30px;z-index:100000";
        document.body.append(probe);
        true`);
      // Real input through the display, as a user's would come.
      const at = (x, y) => ["mousemove", "--sync", String(info.x + x), String(info.y + y)];
      execFileSync("xdotool", [...at(640, 400), "click", "1"]);
      execFileSync("xdotool", ["keydown", "ctrl", "click", "4", "click", "4", "click", "5", "click", "4", "keyup", "ctrl"]);
      execFileSync("xdotool", ["key", "ctrl+plus", "ctrl+equal", "ctrl+KP_Add", "ctrl+minus", "ctrl+KP_Subtract"]);
      // A plain wheel turn after them: once the page has it, every earlier event was handled.
      execFileSync("xdotool", ["click", "5"]);
      await waitFor("the page to see the plain wheel turn", async () => (await cdp.eval("window.__seen.wheel")) >= 1);
      assert.ok((await cdp.eval("window.__seen.keys")) >= 5, "the zoom keys did not reach the page");
      assert.equal(await cdp.eval("window.devicePixelRatio"), 1);
      assert.equal(await cdp.eval("window.innerWidth"), 1280);

      // The menu: none over the page, the editing actions only over a text field.
      const menus = () => l.output.split("\n").filter((line) => line.startsWith("context menu:"));
      // (A right click where the pointer already rests reaches the view only seconds later.)
      execFileSync("xdotool", [...at(700, 450), "click", "3"]);
      await waitFor("the page's context menu", () => menus().length === 1);
      assert.deepEqual(menus(), ["context menu:"]);
      await cdp.eval(`document.getElementById("probe").focus(); true`);
      await cdp.send("Input.insertText", { text: "copy me" });
      execFileSync("xdotool", [...at(60, 35), "click", "3"]);
      await waitFor("the text field's context menu", () => menus().length === 2);
      execFileSync("xdotool", ["key", "Escape"]);
      const items = menus()[1].slice("context menu: ".length).split("|");
      for (const want of ["Cut", "Copy", "Paste", "Select all"]) assert.ok(items.includes(want), `${want} missing: ${items}`);
      for (const gone of ["Back", "Forward", "Reload", "Save page", "View page source"])
        assert.ok(!items.some((i) => i.startsWith(gone)), `${gone} offered: ${items}`);

      // The title bar's operations.
      const op = (name) => cdp.call("op", `window|${name}`);
      assert.deepEqual(await op("is_maximized"), { ok: true, value: false });
      assert.deepEqual(await op("maximize"), { ok: true, value: null });
      assert.deepEqual(await op("is_maximized"), { ok: true, value: true });
      assert.deepEqual(await op("unmaximize"), { ok: true, value: null });
      assert.deepEqual(await op("is_maximized"), { ok: true, value: false });
      assert.deepEqual(await op("minimize"), { ok: true, value: null });
      assert.deepEqual(await op("is_minimized"), { ok: true, value: true });
      const drag = await op("start_dragging");
      assert.ok(drag.ok || drag.value === "the window can't be moved now", JSON.stringify(drag));
    } finally {
      await l.stop();
    }
  },

  // With a system tray on the display, the tray icon exists and a left click shows the windows. In
  // Hebrew its menu reads from the right.
  async tray() {
    const trayer = spawnGroup("trayer", ["--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64",
      "--heighttype", "pixel", "--height", "32", "--SetDockType", "true"], { stdio: "ignore" });
    const home = Launcher.home();
    fs.mkdirSync(path.join(home, "config", "TervaneLauncher"));
    fs.writeFileSync(path.join(home, "config", "TervaneLauncher", "config.json"), JSON.stringify({ launcher: { language: "he" }, game: {} }));
    const l = await Launcher.start({ home, hooks: true, env: { TERVANE_TEST_RUNNING_GAMES: "1", TERVANE_TEST_MENUS: "1" } });
    try {
      const cdp = await l.started();
      await waitFor("the tray menu", () => l.output.includes("tray menu"));
      assert.ok(l.output.includes("tray menu, right to left: פתיחת הלאנצ'ר של Tervane|יציאה\n"), l.output.slice(-2000));
      await l.logHas(BANNER);
      assert.ok(!l.log().includes("Failed to create the tray icon"), l.log());
      await waitFor("the window to be shown", () => windowInfo()?.viewable);
      await cdp.call("op", "window|hide");
      await waitFor("the window to be hidden", () => windowInfo() && !windowInfo().viewable);
      const icon = await waitFor("the tray icon", () => trayIconCentre());
      // The right button only opens the menu; the left one shows the windows.
      const windows = () => new Set(execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" }).split("\n"));
      const before = windows();
      execFileSync("xdotool", ["mousemove", String(icon.x), String(icon.y), "click", "3"]);
      // The menu as it is drawn: a new top-level window of the launcher, its two items one below
      // the other. Read from the right, their texts end at the same place and start apart.
      const menu = await waitFor("the tray menu's window", () => {
        const line = [...windows()].find((w) => !before.has(w) && /^ {5}0x/.test(w) && /\("tervane_launcher/.test(w));
        const m = line?.match(/ (\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
        return m && { width: Number(m[1]), height: Number(m[2]), x: Number(m[3]), y: Number(m[4]) };
      });
      const rows = await waitFor("the menu's two items to be drawn", () => {
        const shot = path.join(home, "tray-menu.png");
        execFileSync("import", ["-window", "root", shot]);
        const found = inkRows(shot, menu);
        return found.length === 2 && found;
      });
      execFileSync("xdotool", ["key", "Escape"]);
      const [first, second] = rows;
      assert.ok(Math.abs(first.right - second.right) <= 3 && first.left < second.left - 20, `the menu's items are not drawn right to left: ${JSON.stringify(rows)} in ${JSON.stringify(menu)}`);
      assert.ok(!windowInfo().viewable, "a right click showed the window");
      execFileSync("xdotool", ["mousemove", String(icon.x), String(icon.y), "click", "1"]);
      await waitFor("a left click to show the window", () => windowInfo()?.viewable, 10000);
    } finally {
      await l.stop();
      endGroup(trayer);
    }
  },

  // A default build as a new user starts it: no release feed and no game server. Its first screen
  // shows no notice and no game-files line (its official build is not shipped), and the framework
  // operations the README names as not implemented are exactly the granted ones that answer so.
  async newcomer() {
    const l = await Launcher.start();
    try {
      const cdp = await l.started();
      // The page's own update check found no feed to ask.
      await l.logHas("No release feed in this build: no update to look for");
      assert.ok(!l.log().includes("Failed to check for updates"), l.log());
      assert.deepEqual(await cdp.call("command", "check_for_update"), { ok: true, value: null });
      assert.equal(await cdp.eval("document.querySelector('#title-screen') !== null"), true);
      assert.equal(await cdp.eval("document.querySelector('#game-files') === null"), true, "a game-files line for a build that is not shipped");
      assert.deepEqual(await cdp.eval(`[...document.querySelectorAll(".alert-toast")].map((e) => e.textContent)`), []);
      assert.ok(!l.log().includes("prepare_game_files"), "the page asked for the files of a build the launcher does not know");

      // The README's list, scope by scope, against the operations the pages are granted.
      const readme = fs.readFileSync(path.join(__dirname, "..", "..", "README.md"), "utf8");
      const listed = readme.slice(readme.indexOf('"not implemented"; these are all of them'));
      const named = [];
      for (const m of listed.matchAll(/^ {2}- `([\w-]+)`[^:]*:((?:[^\n]|\n {4})*)/gm))
        for (const op of m[2].matchAll(/`(\w+)`/g)) named.push(`${m[1]}|${op[1]}`);
      assert.ok(named.length > 20, `the README's list was not found: ${named}`);
      const source = fs.readFileSync(path.join(__dirname, "..", "..", "launcher", "shell", "src", "permissions.cpp"), "utf8");
      const granted = [];
      for (const m of source.slice(0, source.indexOf("t.defined = p;")).matchAll(/add\(p, "([\w-]+)", \{([^}]*)\}\)/g))
        for (const op of m[2].matchAll(/"(\w+)"/g)) granted.push(`${m[1]}|${op[1]}`);
      for (const op of named) assert.ok(granted.includes(op), `the README names ${op}, which is not granted`);
      // What changes the window or waits for the user is left out; the view scenario covers those.
      const moving = new Set(["window|close", "window|hide", "window|minimize", "window|maximize", "window|unmaximize",
        "window|internal_toggle_maximize", "window|start_dragging", "dialog|open"]);
      const answers = {};
      for (const op of granted.filter((op) => !moving.has(op))) answers[op] = await cdp.call("op", op);
      const unimplemented = Object.keys(answers).filter((op) => !answers[op].ok && answers[op].value === "not implemented");
      assert.deepEqual(unimplemented.sort(), [...named].sort());
    } finally {
      await l.stop();
    }
  },

  // In Hebrew, left-to-right pieces inside the right-to-left text read in their own order: an error
  // text in a notice, the builds card's "?.??" and its sizes, as the launcher's own engine paints
  // them. The screenshots stay in the build folder.
  async hebrew() {
    const shots = process.env.TERVANE_E2E_SCREENSHOTS;
    fs.mkdirSync(shots, { recursive: true });
    const home = Launcher.home();
    const ds = await Devserver.start(["--port", "443", "--ca-dir", path.join(home, "devserver"), "--account", "demo:demo-pass-1:demo@example.test"]);
    // A release feed that fails: the update check's notice carries the error text.
    const feed = http.createServer((req, res) => res.writeHead(500).end());
    await new Promise((r) => feed.listen(0, "127.0.0.1", r));
    const feedUrl = `http://127.0.0.1:${feed.address().port}/feed`;
    const configDir = path.join(home, "config", "TervaneLauncher");
    fs.mkdirSync(configDir, { recursive: true });
    fs.writeFileSync(path.join(configDir, "config.json"), JSON.stringify({ launcher: { language: "he", check_for_updates: true }, game: {} }));
    const l = await Launcher.start({ home, hooks: true, env: { TERVANE_TEST_CA_FILE: ds.info.ca, TERVANE_UPDATE_BASE_URL: feedUrl } });
    try {
      let cdp = await l.started();
      const error = `500 Internal Server Error (${feedUrl}/latest.json)`;
      const notice = await waitFor("the update check's notice", () => cdp.eval(
        `[...document.querySelectorAll(".alert-toast .alert-text")].map((e) => e.textContent).find((t) => t.includes("500"))`));
      assert.equal(notice.replace(/[\u2066-\u2069]/g, ""), `הבדיקה אם יש עדכונים נכשלה (${error})`);
      await waitFor("the game files", () => cdp.eval(`document.querySelector("#game-files.ready") !== null`), 30000);
      assert.deepEqual(await outOfOrder(cdp, ".alert-toast .alert-text", error), { found: true, wrong: [] });
      // Play without a game runner beside the program: the failed start's text ends in brackets of its own.
      await cdp.type("#title-username", "demo");
      await cdp.type("#title-password", "demo-pass-1");
      await cdp.click("#title-submit");
      const failed = await waitFor("the failed start's notice", () => cdp.eval(`(() => {
        const e = [...document.querySelectorAll(".alert-toast .alert-text")].find((e) => e.textContent.startsWith("ההפעלה נכשלה"));
        return e && e.textContent.replace(/[\u2066-\u2069]/g, "");
      })()`), 30000);
      assert.match(failed, /^ההפעלה נכשלה \(No such file or directory \(os error 2\) \(launch command was: .*qxrunner\.log\)\)$/s);
      await cdp.screenshot(path.join(shots, "hebrew-1-notices.png"));
      for (const fragment of ["No such file or directory (os error 2)", "qxrunner.log)"])
        assert.deepEqual(await outOfOrder(cdp, ".alert-toast:first-child .alert-text", fragment), { found: true, wrong: [] }, fragment);

      await cdp.click("#title-settings");
      await waitFor("the settings page's start-up", () => cdp.eval(
        "location.pathname === '/settings' && document.body?.dataset.started === 'true' && !!document.querySelector('.tvs-settings')"));
      await cdp.click("#tvs-tab-advanced");
      await cdp.click("#tvs-builds-toggle");
      const bytes = (cache) => `#builds-table tr[data-build="${ds.info.build}"] [data-cache=${cache}] .tvs-build-bytes`;
      const line = async (cache) => (await waitFor("the build's byte lines", () => cdp.eval(
        `document.querySelector(${JSON.stringify(bytes(cache))})?.textContent`))).replace(/[\u2066-\u2069]/g, "");
      // Before any check what is there is not known ("?.??"); the build's size comes from its manifest.
      // A check then finds the first.
      const sizeRe = String.raw`\d+(?:\.\d+)?\s[KMG]?B`;
      const gameLine = await line("game");
      const total = gameLine.match(new RegExp(`^\\?\\.\\?\\? / (${sizeRe})$`))?.[1];
      assert.ok(total, `the game cache's line before a check: ${gameLine}`);
      for (const fragment of ["?.??", `?.?? / ${total}`])
        assert.deepEqual(await outOfOrder(cdp, bytes("game"), fragment), { found: true, wrong: [] }, fragment);
      await cdp.eval(`document.querySelector(${JSON.stringify(bytes("game"))}).scrollIntoView({ block: "center" }); true`);
      await cdp.screenshot(path.join(shots, "hebrew-2-builds.png"));
      await cdp.click(`#builds-table tr[data-build="${ds.info.build}"] .tvs-validate-build`);
      // The offline cache's total is the build's packed size, not the game cache's.
      let offline;
      const [, size, packed] = await waitFor("the check's size", async () =>
        (offline = await line("offline")).match(new RegExp(`^(${sizeRe}) / (${sizeRe})$`)), 30000)
        .catch((e) => { throw new Error(`${e.message} (the offline cache's line: ${offline})`); });
      await cdp.screenshot(path.join(shots, "hebrew-3-builds-checked.png"));
      for (const fragment of [size, `${size} / ${packed}`])
        assert.deepEqual(await outOfOrder(cdp, bytes("offline"), fragment), { found: true, wrong: [] }, fragment);

      // With changes pending, a dialog's backdrop lies over the action bar: a click there reaches
      // the dialog, and the bar is painted at half its brightness like the rest of the page.
      const settle = () => waitFor("the page to settle", () => cdp.eval(
        "document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity)"));
      const pixel = async (x, y) => {
        const file = path.join(home, "pixel.png");
        await cdp.screenshot(file);
        const { PNG } = require("pngjs");
        const png = PNG.sync.read(fs.readFileSync(file));
        const i = (Math.round(y) * png.width + Math.round(x)) * 4;
        return png.data[i] + png.data[i + 1] + png.data[i + 2];
      };
      await cdp.click("#tvs-tab-launcher");
      await cdp.click("#tvs-discord_integration");
      await waitFor("the action bar", () => cdp.eval("!!document.querySelector('.tvs-actionbar')"));
      await settle();
      const glyph = await cdp.eval(`(() => { const r = document.querySelector(".tvs-actionbar-icon").getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
      const bright = await pixel(glyph.x, glyph.y);
      await cdp.click("#tvs-tab-advanced");
      await cdp.click(".tvs-add-build");
      await waitFor("the add-build dialog", () => cdp.eval("!!document.querySelector('.tvs-add-build-dialog')"));
      await settle();
      assert.equal(await cdp.eval(`document.elementFromPoint(${glyph.x}, ${glyph.y}).closest(".tvs-actionbar") === null`), true, "the action bar takes clicks beside a dialog");
      const dimmed = await pixel(glyph.x, glyph.y);
      assert.ok(Math.abs(dimmed - bright / 2) <= 6, `the action bar is not covered: ${bright} -> ${dimmed}`);
      await cdp.press("Escape");
      await cdp.click("#tvs-discard");
      await waitFor("no changes", () => cdp.eval("!document.querySelector('.tvs-actionbar')"));

      // The account card: its picture reaches both ends.
      await cdp.click("#tvs-tab-account");
      const card = `.tvs-account[data-server="${(await cdp.call("command", "get_tervane_info")).value.official_server_uuid}"]`;
      await waitFor("the card's picture", () => cdp.eval(`(() => {
        const bg = document.querySelector(${JSON.stringify(card + " .tvs-account-bg")});
        return !!bg && getComputedStyle(bg).backgroundImage.startsWith("url(") && !!document.querySelector(${JSON.stringify(card + " .tvs-logout")});
      })()`));
      await settle();
      const ends = await cdp.eval(`(() => { const r = document.querySelector(${JSON.stringify(card)}).getBoundingClientRect(); return { left: r.left, right: r.right, y: r.top + 8 }; })()`);
      // The dark side of the card's shade is at its start (the right in Hebrew); its faint end shows the picture.
      // (Along its top padding, where nothing stands over it.)
      const edge = await pixel(ends.left + 5, ends.y), inside = await pixel(ends.left + 40, ends.y);
      assert.ok(Math.abs(edge - inside) <= 8, `the card's picture stops short of its edge: ${edge} at the edge, ${inside} inside`);
      await cdp.screenshot(path.join(shots, "hebrew-4-account.png"));

      // The sign-in dialog (after a sign-out): its tab row fills the width, as the fields below do.
      await cdp.click(`${card} .tvs-logout`);
      await cdp.click(`${card} .tvs-login`);
      await waitFor("the sign-in dialog", () => cdp.eval("!!document.querySelector('.tvs-login-dialog #username')"));
      await settle();
      const row = await cdp.eval(`(() => {
        const tabs = [...document.querySelectorAll(".tvs-login-dialog #login-tabs .nav-link")].map((e) => e.getBoundingClientRect());
        const field = document.querySelector(".tvs-login-dialog #username").getBoundingClientRect();
        return { left: Math.min(...tabs.map((t) => t.left)), right: Math.max(...tabs.map((t) => t.right)), fieldLeft: field.left, fieldRight: field.right };
      })()`);
      assert.ok(Math.abs(row.right - row.fieldRight) <= 1 && Math.abs(row.left - row.fieldLeft) <= 1, JSON.stringify(row));
      await cdp.screenshot(path.join(shots, "hebrew-5-login.png"));
      // The server's own English text keeps its full stops at the ends of its sentences.
      assert.deepEqual(await outOfOrder(cdp, ".tvs-login-dialog .announcements-text", "Accounts live only as long as it runs."), { found: true, wrong: [] });

      // Forgot Password names the section that is there.
      await cdp.click(".tvs-login-dialog .tvs-forgot-link");
      await waitFor("the forgot-password dialog", () => cdp.eval("!!document.querySelector('.tvs-forgot-dialog')"));
      assert.match(await cdp.eval("document.querySelector('.tvs-forgot-dialog .modal-body').textContent"), /Settings -> Account -> Manage Account -> Change Password\./);
      await cdp.press("Escape");

      // Signed in, Manage Account opens beneath the pointer: the tab under it is not drawn as the chosen one.
      await cdp.click(`${card} .tvs-login`);
      await cdp.type(".tvs-login-dialog #username", "demo");
      await cdp.type(".tvs-login-dialog #password", "demo-pass-1");
      await cdp.click(".tvs-login-dialog .tvs-dialog-submit");
      await cdp.click(`${card} .tvs-manage`);
      await waitFor("the manage dialog", () => cdp.eval("!!document.querySelector('.tvs-manage-dialog #manage-tabs')"));
      await settle();
      const other = await cdp.eval(`(() => { const r = document.querySelector("#manage-tabs [data-key=update_password]").getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
      await cdp.send("Input.dispatchMouseEvent", { type: "mouseMoved", x: other.x, y: other.y, button: "none" });
      await waitFor("the pointer over the other tab", () => cdp.eval(`document.querySelector("#manage-tabs [data-key=update_password]").matches(":hover")`));
      const colours = await cdp.eval(`["update_email", "update_password"].map((k) => getComputedStyle(document.querySelector("#manage-tabs [data-key=" + k + "]")).color)`);
      assert.equal(colours[0], "rgb(120, 247, 90)", "the chosen tab is not in the accent colour");
      assert.notEqual(colours[1], colours[0], "the tab under the pointer is drawn as the chosen one");
      await cdp.screenshot(path.join(shots, "hebrew-6-manage.png"));
    } finally {
      await l.stop();
      await ds.stop();
      feed.close();
    }
  },

  // scripts/demo from where it has its network (this test's own) and its build: the release feed
  // of its server offers the asked version, sign-in with its account and Play, whose fake runner
  // ends quietly; closing the launcher ends the demo, which leaves nothing behind.
  async demo() {
    const { Cdp } = require("./launcher.cjs");
    const port = await freePort();
    const script = path.join(__dirname, "..", "..", "scripts", "demo");
    const proc = spawnGroup(script, ["--inside", "--offer-update", "99.0.0"], {
      env: { ...process.env, TERVANE_BUILD_DIR: process.env.TERVANE_BUILD_DIR, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    proc.stdout.on("data", (d) => (output += d));
    proc.stderr.on("data", (d) => (output += d));
    const ended = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
    let cdp;
    try {
      const record = path.join(await waitFor("the demo's folder", () => output.match(/records each Play in (\S+)\n/)?.[1], 30000));
      const folder = path.dirname(path.dirname(record));
      const target = await waitFor("the demo's page", async () => {
        const list = await new Promise((resolve, reject) => http.get(`http://127.0.0.1:${port}/json`, (res) => {
          let body = "";
          res.on("data", (d) => (body += d));
          res.on("end", () => resolve(JSON.parse(body)));
        }).on("error", reject));
        return list.find((t) => t.type === "page" && t.url.startsWith(PAGE_PREFIX));
      }, 40000);
      cdp = await Cdp.connect(target.webSocketDebuggerUrl);
      await waitFor("the home page's start-up", () => cdp.eval("document.body?.dataset.started === 'true'"), 30000);
      const notices = () => cdp.eval(`[...document.querySelectorAll(".alert-toast .alert-text")].map((e) => e.textContent)`);
      await waitFor("the update offer", async () => (await notices()).includes("Update available: v99.0.0"));
      await waitFor("the game files", () => cdp.eval(`document.querySelector("#game-files.ready") !== null`), 30000);
      await cdp.type("#title-username", "demo");
      await cdp.type("#title-password", "demo");
      await cdp.click("#title-submit");
      await waitFor("the fake runner's record", () => fs.existsSync(record), 30000);
      // The page thanks the player once the game's code came back, in the same turn as a crash notice.
      await waitFor("the game's end", () => cdp.eval(`document.querySelector(".title-subtitle")?.textContent.startsWith("Thanks")`), 30000);
      assert.ok((await notices()).every((t) => !t.startsWith("Game crashed")), JSON.stringify(await notices()));
      cdp.call("op", "window|close").catch(() => {});
      assert.deepEqual(await Promise.race([ended, new Promise((_, reject) => setTimeout(() => reject(new Error(`the demo did not end: ${output}`)), 20000))]),
        { code: 0, signal: null }, output);
      assert.match(output, /the launcher ended with code 0/);
      assert.ok(!fs.existsSync(folder), `${folder} is left behind`);
    } catch (e) {
      e.message += `\n--- the demo's output:\n${output.slice(-3000)}`;
      throw e;
    } finally {
      cdp?.close();
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill("SIGTERM");
        await ended;
      }
      endGroup(proc);
    }
  },

  // The embedded settings page at "/settings": it loads the real settings, applies an edit into
  // the settings file and goes back to the home page.
  async settings() {
    const l = await Launcher.start();
    try {
      const cdp = await l.page();
      await l.started();
      await cdp.eval(`location.href = ${JSON.stringify(PAGE_PREFIX + "settings")}`);
      await waitFor("the settings page's start-up", () =>
        cdp.eval("location.pathname === '/settings' && document.body && document.body.dataset.started === 'true' && !!document.querySelector('.tvs-settings')"));
      assert.equal(await cdp.eval("document.querySelector('#tvs-launch_profile').selectedOptions[0].textContent"), "Native (preset) (default)");
      await cdp.eval("document.querySelector('#tvs-discord_integration').click()");
      await waitFor("the action bar", () => cdp.eval("!!document.querySelector('#tvs-apply')"));
      await cdp.eval("document.querySelector('#tvs-apply').click()");
      await waitFor("the change to be applied", () => cdp.eval("!document.querySelector('.tvs-actionbar')"));
      assert.deepEqual(await cdp.eval("[...document.querySelectorAll('.alert-text')].map((e) => e.textContent)"), ["Changes applied successfully"]);
      const saved = JSON.parse(fs.readFileSync(path.join(l.home, "config", "TervaneLauncher", "config.json"), "utf8"));
      assert.equal(saved.launcher.discord_integration, false);
      await cdp.eval("document.querySelector('#tvs-back').click()");
      await waitFor("the home page again", () => cdp.eval("location.pathname === '/index.html' && document.body && document.body.dataset.started === 'true'"));
    } finally {
      await l.stop();
    }
  },

  // A user's road against the development server, by clicks and typing: the home page with the
  // server online, an account registered from the settings page (which signs in and remembers), a second
  // start with a launch link that plays in the first launcher, a check of the build from the
  // settings page's builds card, the launcher in Hebrew; and no secret in any log.
  async journey() {
    const shots = process.env.TERVANE_E2E_SCREENSHOTS;
    fs.mkdirSync(shots, { recursive: true });
    const home = Launcher.home();
    const serverDir = path.join(home, "devserver");
    const secretsFile = path.join(serverDir, "secrets.json");
    // The official server's address is this machine's port 443 by default.
    const ds = await Devserver.start(["--port", "443", "--ca-dir", serverDir, "--secrets-file", secretsFile,
      "--bundles", "8", "--bundle-size", "400000"]);
    // The launcher finds the game runner beside its program: a copy of the program with the fake
    // runner and the build's resources next to it.
    const program = path.join(home, "program");
    fs.mkdirSync(program);
    const built = path.dirname(process.env.TERVANE_LAUNCHER_HOOKS);
    fs.copyFileSync(process.env.TERVANE_LAUNCHER_HOOKS, path.join(program, "tervane_launcher"));
    fs.chmodSync(path.join(program, "tervane_launcher"), 0o755);
    for (const runner of ["qxrunner64.exe", "qxrunner.exe"]) {
      fs.copyFileSync(process.env.TERVANE_FAKE_RUNNER, path.join(program, runner));
      fs.chmodSync(path.join(program, runner), 0o755);
    }
    for (const r of ["assets", "defaults", "reshade", "tervane.ico", "tervane_gfx32.dll", "tervane_gfx64.dll"])
      if (fs.existsSync(path.join(built, r))) fs.symlinkSync(path.join(built, r), path.join(program, r));
    // A launch profile that has the fake runner end with code 3.
    const profile = "5b0f3c1e-8a44-4c1b-9d3e-2f6a7c9e0b13";
    const configDir = path.join(home, "config", "TervaneLauncher");
    fs.mkdirSync(configDir, { recursive: true });
    fs.writeFileSync(path.join(configDir, "config.json"), JSON.stringify({ launcher: {}, game: { launch_profile: profile } }));
    fs.writeFileSync(path.join(configDir, "launch_profiles.json"), JSON.stringify({ profiles: [
      { uuid: profile, name: "Fake runner, code 3", command: "TERVANE_FAKE_RUNNER_EXIT=3 {}", preset: false }] }));

    const l = await Launcher.start({ home, program: path.join(program, "tervane_launcher"), env: { TERVANE_TEST_CA_FILE: ds.info.ca } });
    const user = { name: "e2e-ana", password: "Pw-9c1e-secret", email: "ana-e2e@example.test" };
    try {
      let cdp = await l.page();
      // Watch the game files' progress from the page's very start: again, from a fresh document.
      await cdp.send("Page.enable");
      await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source: `window.__progress = [];
        (function listen() {
          if (!window.__TERVANE__) return setTimeout(listen, 0);
          window.__TERVANE__.listen("cache_progress", (e) => window.__progress.push(e.payload));
        })();` });
      // Not while the launcher's own first load is still on its way (the target shows the blank page
      // before it): a reload that overtakes it can leave the page without a history entry, and the
      // settings page's Back would then have nowhere to go. Not later either: the reloaded page's
      // start-up must still find the files being prepared.
      await waitFor("the launcher's page to be the target's", () => cdp.eval(`location.href.startsWith(${JSON.stringify(PAGE_PREFIX)})`));
      await cdp.send("Page.reload");
      await waitFor("the reloaded page", () => cdp.eval("Array.isArray(window.__progress)"));
      assert.equal(await cdp.eval("history.length"), 1, "the reloaded page's history");
      cdp = await l.started();
      const shot = (n, name) => cdp.screenshot(path.join(shots, `journey-${n}-${name}.png`));
      // Every notice the current page shows, in order, however briefly. The document stays loaded
      // from one page to the other, so a new watch replaces the one before.
      const watchNotices = () => cdp.eval(`window.__noticeWatch?.disconnect();
        window.__notices = [...document.querySelectorAll(".alert-toast .alert-text")].map((e) => e.textContent);
        window.__noticeWatch = new MutationObserver((changes) => { for (const c of changes) for (const n of c.addedNodes) {
          if (n.nodeType !== 1) continue;
          for (const e of [n, ...n.querySelectorAll(".alert-text")]) if (e.matches(".alert-text")) window.__notices.push(e.textContent);
        } });
        window.__noticeWatch.observe(document.body, { childList: true, subtree: true }); true`);
      await watchNotices();
      const notices = () => cdp.eval("window.__notices");

      // 1. The home page is painted, with the server online and its players.
      const status = await waitFor("the server to show online", () => cdp.eval(`document.querySelector("#server-status.online")?.textContent`));
      assert.match(status, /3 playing/);
      // The server's logo, loaded by the view from the server over https, stands in for the built-in ones.
      const logo = await waitFor("the server's logo", () => cdp.eval(`(() => {
        const img = document.querySelector("img.server-logo");
        return img?.complete && img.naturalWidth > 0 && img.src;
      })()`));
      assert.equal(new URL(logo).origin, new URL(`https://${ds.info.endpoint}`).origin);
      await shot("01", "home");

      // 2. The game files are prepared with live progress; the home page says they are ready.
      await waitFor("the game files to be ready", () => cdp.eval(`document.querySelector("#game-files.ready") !== null`), 30000);
      assert.equal(await cdp.eval(`document.querySelector("#game-files").textContent`), "Game files ready");
      // The last progress event covers every file of the build, all present and intact.
      const progress = await cdp.eval("window.__progress");
      const last = progress[progress.length - 1];
      assert.equal(last?.uuid, ds.info.build, JSON.stringify(progress));
      assert.equal(last.done, true);
      assert.equal(Object.keys(last.items).length, 9);
      for (const [item, state] of Object.entries(last.items)) assert.ok(!state.corrupt && !state.missing, item);
      const offline = path.join(home, "data", "TervaneLauncher", "offline_cache", ds.info.build);
      assert.ok(fs.existsSync(path.join(offline, "main.unity3d")));
      await shot("02", "files-ready");

      // 3. "Create account" opens the server's website.
      await cdp.click("#title-create");
      await waitFor("the website's registration page to open", () => l.opened().includes("https://127.0.0.1/register/"));

      // The account is registered from the settings page: the official server's card, its dialog's
      // register tab, and the disclaimer accepted. The dialog always remembers the sign-in that follows.
      const officialUuid = (await cdp.call("command", "get_tervane_info")).value.official_server_uuid;
      await cdp.click("#title-settings");
      await waitFor("the settings page's start-up", () => cdp.eval(
        "location.pathname === '/settings' && document.body?.dataset.started === 'true' && !!document.querySelector('.tvs-settings')"));
      await watchNotices();
      await cdp.click("#tvs-tab-account");
      const card = `.tvs-account[data-server="${officialUuid}"]`;
      await cdp.click(`${card} .tvs-login`);
      // The announcements come in after the dialog opens and push its tabs down: click once they are in.
      await waitFor("the sign-in dialog's announcements", () => cdp.eval(
        "!!document.querySelector('.tvs-login-dialog .announcements:not([hidden]) .announcements-text')?.textContent"));
      await cdp.click(".tvs-login-dialog #login-tabs [data-key='register']");
      await cdp.type("#newUsername", user.name);
      await cdp.type("#newPassword", user.password);
      await cdp.type("#confirmPassword", user.password);
      await cdp.type("#email", user.email);
      await waitFor("the register button to be enabled", () => cdp.eval(
        `document.querySelector(".tvs-login-dialog .tvs-dialog-submit")?.textContent === "Register" && !document.querySelector(".tvs-login-dialog .tvs-dialog-submit").disabled`));
      await shot("03", "register");
      await cdp.click(".tvs-login-dialog .tvs-dialog-submit");
      await waitFor("the e-mail disclaimer", () => cdp.eval(
        `/^A verification email will be sent/.test(document.querySelector(".confirm-dialog .modal-body")?.innerText ?? "")`));
      await cdp.click(".confirm-dialog .confirm-ok");
      await waitFor("the card to show the new account signed in", () => cdp.eval(
        `document.querySelector(${JSON.stringify(`${card} .tvs-account-username`)})?.textContent === ${JSON.stringify(user.name)}`), 30000);
      assert.deepEqual(await notices(), ["Account created", "Logged in successfully"]);
      assert.equal(await cdp.eval("document.querySelector('.tvs-login-dialog, .confirm-dialog') === null"), true);

      // Back home, the remembered sign-in greets the user.
      await cdp.click("#tvs-back");
      await waitFor("the home page again", () => cdp.eval("location.pathname === '/index.html' && document.body?.dataset.started === 'true'"));
      await watchNotices();
      await waitFor("the welcome line", async () => (await cdp.eval(`document.querySelector(".title-welcome")?.textContent`)) === `Welcome back, ${user.name}`);
      const tokens = JSON.parse(fs.readFileSync(path.join(home, "config", "TervaneLauncher", "tokens.json"), "utf8"));
      assert.deepEqual(Object.keys(tokens.tokens), [officialUuid]);
      await shot("04", "signed-in");
      const record = path.join(program, "fake_runner.json");
      const crashes = async () => (await notices()).filter((t) => t.startsWith("Game crashed (exit code 0x3)")).length;
      // Each game run: the runner's record, once the home page told of its code 3.
      const gameRun = async (n) => {
        await waitFor(`game ${n} to end with its notice`, async () => (await crashes()) === n, 30000);
        const run = JSON.parse(fs.readFileSync(record, "utf8"));
        fs.rmSync(record);
        return run.argv;
      };

      // 4. Play: the fake runner is started with the server's arguments and ends with code 3.
      await cdp.click("#title-play");
      const argv = await gameRun(1);
      const value = (flag) => argv[argv.indexOf(flag) + 1];
      for (const flag of ["-m", "-a", "--asseturl", "-u", "-t", "-e", "-i", "-l"]) assert.ok(argv.includes(flag), `${flag} missing: ${argv}`);
      // The official server's icon is the one the build ships in the resource folder.
      assert.equal(value("-i"), path.join(program, "tervane.ico"));
      assert.deepEqual([...fs.readFileSync(value("-i")).subarray(0, 4)], [0, 0, 1, 0], "an icon file");
      assert.equal(argv[argv.length - 2], "-l");
      assert.equal(value("-m"), path.join(offline, "main.unity3d"));
      assert.equal(value("-a"), "127.0.0.1");
      // The prepared files are ready, so the game loads them from the offline cache (a host on
      // this machine is never put behind the local proxy).
      assert.equal(value("--asseturl"), `file://${offline}/`);
      assert.equal(value("-u"), user.name);
      assert.equal(value("-e"), "127.0.0.1");
      const cookie = value("-t");
      await shot("05", "crash-notice");

      // 6. A second start with a launch link for this server plays in the first launcher.
      const link = `tervane://server/?endpoint=${encodeURIComponent("127.0.0.1")}&version=any`;
      const second = await l.second([link]);
      assert.equal(second.code, 0, second.out);
      await l.logHas(`Handling deep link: ${link}`);
      assert.equal((await gameRun(2)).includes(user.name), true);
      await shot("06", "launch-link");

      // 7. The settings page's game builds card checks the build again; its progress events come
      // in while the card shows the check running, and the card ends with every file intact.
      await cdp.click("#title-settings");
      await waitFor("the settings page's start-up", () => cdp.eval(
        "location.pathname === '/settings' && document.body?.dataset.started === 'true' && !!document.querySelector('.tvs-settings')"));
      const row = `#builds-table tr[data-build="${ds.info.build}"]`;
      // What the card showed as each of the build's events arrived.
      await cdp.eval(`window.__seen = [];
        window.__TERVANE__.listen("cache_progress", (e) => {
          if (e.payload.uuid !== ${JSON.stringify(ds.info.build)}) return;
          const validate = document.querySelector(${JSON.stringify(row + " .tvs-validate-build")});
          window.__seen.push({ offline: e.payload.offline, done: e.payload.done,
            running: !!validate?.disabled && !!validate.querySelector(".spinner-border") });
        }); true`);
      await cdp.click("#tvs-tab-advanced");
      await cdp.click("#tvs-builds-toggle");
      await cdp.click(`${row} .tvs-validate-build`);
      await waitFor("the card's finished check", () => cdp.eval(`(() => {
        const ended = new Set(window.__seen.filter((e) => e.done).map((e) => e.offline));
        const validate = document.querySelector(${JSON.stringify(row + " .tvs-validate-build")});
        return ended.size === 2 && !validate.disabled && !validate.querySelector(".spinner-border");
      })()`), 30000);
      // Both caches were checked, each to its end, and every event up to the last came while the
      // card showed the check running.
      const seen = await cdp.eval("window.__seen");
      for (const offline of [false, true]) {
        const events = seen.filter((e) => e.offline === offline);
        assert.ok(events.length >= 1 && events[events.length - 1].done, JSON.stringify(seen));
      }
      assert.ok(seen.slice(0, -1).every((e) => e.running), JSON.stringify(seen));
      const offlineCard = await cdp.eval(`(() => {
        const cell = document.querySelector(${JSON.stringify(row + " [data-cache=offline]")});
        return { bytes: cell.querySelector(".tvs-build-bytes").textContent,
                 colours: [...cell.querySelectorAll(".progress")].map((p) => p.dataset.colour) };
      })()`);
      assert.deepEqual(offlineCard.colours, Array(9).fill("success"), JSON.stringify(offlineCard));
      // What the check found on disk ("?.??" is shown before any check).
      assert.match(offlineCard.bytes, /^\d+(\.\d+)? [KM]?B \/ /);
      await shot("07", "builds-validated");

      // 8. The language drop-down set to Hebrew by its keys and applied: the page reads from the right.
      await cdp.click("#tvs-tab-launcher");
      // A click on its label gives the drop-down the focus without opening its list.
      await cdp.click("#tvs-language-label");
      assert.equal(await cdp.eval("document.activeElement.id"), "tvs-language");
      await cdp.press("ArrowDown");
      await waitFor("Hebrew to be chosen", () => cdp.eval("document.querySelector('#tvs-language').value === 'he'"), 5000);
      await cdp.click("#tvs-apply");
      await waitFor("the page to turn right to left", () => cdp.eval(
        "document.documentElement.dir === 'rtl' && !document.querySelector('.tvs-actionbar')"));
      assert.equal(await cdp.eval("document.querySelector('.tvs-sidebar-title').textContent"), "הגדרות");
      const applied = JSON.parse(fs.readFileSync(path.join(configDir, "config.json"), "utf8"));
      assert.equal(applied.launcher.language, "he");
      await shot("08", "hebrew");
      // No secret in any log file or log package.
      const pkg = await cdp.call("command", "create_log_package");
      assert.equal(pkg.ok, true, String(pkg.value));
      assert.deepEqual(await ds.stop(), { code: 0, signal: null });
      const handed = JSON.parse(fs.readFileSync(secretsFile, "utf8"));
      // The remembered sign-in's token is what the server handed out.
      assert.deepEqual(Object.values(tokens.tokens), [handed.login_tokens[0]]);
      assert.ok(handed.session_tokens.length >= 1, JSON.stringify(handed));
      // The runner got a cookie the server handed out.
      assert.ok(handed.cookies.includes(cookie), JSON.stringify(handed));
      const secrets = [user.password, user.email, ...handed.login_tokens, ...handed.session_tokens, ...handed.cookies];
      const logs = [];
      const walk = (dir) => {
        for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
          const p = path.join(dir, e.name);
          if (e.isDirectory()) walk(p);
          else if (/\.log$/.test(e.name) || p.includes(`${path.sep}logs${path.sep}`)) logs.push([p, fs.readFileSync(p, "latin1")]);
          else if (e.name.endsWith(".zip")) logs.push([p, execFileSync("unzip", ["-p", p], { encoding: "latin1", maxBuffer: 1 << 28 })]);
        }
      };
      walk(home);
      assert.ok(logs.some(([p]) => p === l.logFile()) && logs.some(([p]) => p === pkg.value), logs.map(([p]) => p).join(", "));
      for (const [file, text] of logs)
        for (const secret of secrets) assert.ok(!text.includes(secret), `${file} holds a secret`);
    } finally {
      await l.stop();
      await ds.stop();
    }
  },
};

// Ended from outside (a time limit): the exit ends every process group this script started.
for (const sig of ["SIGTERM", "SIGINT", "SIGHUP"]) process.on(sig, () => process.exit(1));

const name = process.argv[2];
if (!scenarios[name]) {
  console.error(`unknown scenario ${name}`);
  process.exit(2);
}
scenarios[name]().then(
  () => console.log(`e2e ${name}: passed`),
  (e) => {
    console.error(`e2e ${name}: FAILED\n${e.stack ?? e}`);
    for (const l of Launcher.all) console.error(`--- launcher output (last 3000 characters):\n${l.output.slice(-3000)}`);
    process.exit(1);
  });
