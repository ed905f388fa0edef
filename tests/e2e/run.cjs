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

const BANNER = "Tervane Launcher v0.9.1 (based on Halvest Launcher)";

// Standard deviation of the screen's pixels: 0 for a screen of one colour.
function screenSpread(file) {
  execFileSync("import", ["-window", "root", file]);
  return Number(execFileSync("convert", [file, "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"], { encoding: "utf8" }));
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
      execFileSync("xdotool", ["mousemove", String(icon.x), String(icon.y), "click", "3"]);
      execFileSync("xdotool", ["key", "Escape"]);
      assert.ok(!windowInfo().viewable, "a right click showed the window");
      execFileSync("xdotool", ["mousemove", String(icon.x), String(icon.y), "click", "1"]);
      await waitFor("a left click to show the window", () => windowInfo()?.viewable, 10000);
    } finally {
      await l.stop();
      endGroup(trayer);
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
    for (const r of ["assets", "defaults", "reshade", "tervane_gfx32.dll", "tervane_gfx64.dll"])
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
      await cdp.send("Page.reload");
      await waitFor("the reloaded page", () => cdp.eval("Array.isArray(window.__progress)"));
      cdp = await l.started();
      const shot = (n, name) => cdp.screenshot(path.join(shots, `journey-${n}-${name}.png`));
      // Every notice the current page shows, in order, however briefly.
      const watchNotices = () => cdp.eval(`window.__notices = [...document.querySelectorAll(".alert-toast .alert-text")].map((e) => e.textContent);
        new MutationObserver((changes) => { for (const c of changes) for (const n of c.addedNodes) {
          if (n.nodeType !== 1) continue;
          for (const e of [n, ...n.querySelectorAll(".alert-text")]) if (e.matches(".alert-text")) window.__notices.push(e.textContent);
        } }).observe(document.body, { childList: true, subtree: true }); true`);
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
      for (const flag of ["-m", "-a", "--asseturl", "-u", "-t", "-e", "-l"]) assert.ok(argv.includes(flag), `${flag} missing: ${argv}`);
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
