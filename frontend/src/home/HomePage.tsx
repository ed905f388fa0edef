// The home page: the title screen of the official server, and behind it the start-up, the game
// files, sign-in, Play and the launch, launcher updates, log packages and link activations.
import { useLayoutEffect, useReducer, useRef, useState } from "preact/hooks";
import {
  AlertToasts,
  app,
  applySettings,
  currentWindow,
  errorText,
  getTervaneInfo,
  invoke,
  isDebugMode,
  listen,
  LoadingOverlay,
  log,
  makeAlert,
  navigate,
  noticeVariant,
  openExternal,
  serverBackgroundUrl,
  serverLogoUrl,
  sleep,
  startSeasonalEffects,
  stopSeasonalEffects,
  t,
  useConfirmDialog,
  useLatestState,
  useLoadingTasks,
  useNotices,
  type CacheProgress,
  type Config,
  type FlatServer,
  type GameFilesDone,
  type LauncherAlert,
  type ProtocolActivation,
  type Session,
  type TervaneInfo,
  type UpdateInfo,
  type UpdateMetadata,
  type Version,
} from "../shared";
import { AboutDialog } from "./AboutDialog";
import {
  crashCodeHex,
  downloadTotal,
  gameFilesReducer,
  initialGameFiles,
  isPrerelease,
  launchDelayMs,
  updateFigures,
  updateProgress,
  type UpdateProgress,
} from "./logic";
import { httpsOnly, useLoadedImages } from "../shared/remoteImages";
import { ServerBackgrounds } from "./ServerBackgrounds";
import { TitleScreen } from "./TitleScreen";
import { PendingUpdate } from "./updater";
import { VersionPicker, type PickerOptions } from "./VersionPicker";

export function HomePage() {
  const notices = useNotices();
  const tasks = useLoadingTasks("replace", [{ id: "init" }]);
  const [confirmDialog, openConfirm] = useConfirmDialog();
  const [appName, setAppName] = useState("");
  const [launcherVersion, setLauncherVersion, launcherVersionRef] = useLatestState("unknown");
  const [tagline, setTagline] = useState<string | undefined>();
  const [official, setOfficial, officialRef] = useLatestState<string | undefined>(undefined);
  const [build, setBuild, buildRef] = useLatestState<string | undefined>(undefined);
  const websiteRef = useRef<string | undefined>(undefined);
  const [savedUser, setSavedUser] = useState<string | undefined>();
  const [files, dispatchFiles] = useReducer(gameFilesReducer, initialGameFiles);
  const [started, setStarted] = useState(false);
  const settingsRef = useRef<Config | undefined>(undefined);
  const [servers, setServers, serversRef] = useLatestState<FlatServer[]>([]);
  const [versions, setVersions] = useState<Version[]>([]);
  const [selected, setSelected, selectedRef] = useLatestState<string | undefined>(undefined);
  const sessionRef = useRef<Session | undefined>(undefined);
  const [connecting, setConnecting] = useState(false);
  const [pickerShown, setPickerShown] = useState(false);
  const [picker, setPicker] = useState<PickerOptions>({ loading: false, offered: [] });
  const [aboutShown, setAboutShown] = useState(false);
  const live = useRef(true);

  // The version picker follows the selected server: each change asks for that server's builds.
  const selectServer = (uuid: string) => {
    if (selectedRef.current === uuid) return;
    setSelected(uuid);
    setPicker({ server: uuid, loading: true, offered: [] });
    invoke("get_versions_for_server", { uuid }).then(
      (list) => live.current && selectedRef.current === uuid && setPicker({ server: uuid, loading: false, offered: list }),
      (e) => {
        console.log("Failed to fetch available versions: " + errorText(e));
        if (live.current && selectedRef.current === uuid) setPicker({ server: uuid, loading: false, offered: [] });
      },
    );
  };

  const prepareGameFiles = (uuid: string | undefined = buildRef.current) => {
    if (!uuid) return;
    dispatchFiles({ type: "prepare" });
    invoke("prepare_game_files", { uuid }).then(
      (ready) => live.current && dispatchFiles({ type: "prepared", ready: ready === true }),
      (e) => live.current && dispatchFiles({ type: "prepareFailed", error: errorText(e) }),
    );
  };

  const showWindow = async () => {
    await currentWindow.show().catch(() => undefined);
    await currentWindow.setFocus().catch(() => undefined);
  };

  const collectLogs = async () => {
    tasks.start("collectLogs");
    try {
      const path = await invoke("create_log_package");
      tasks.stop("collectLogs");
      notices.success(path ? t("alert.logPackageAt", { path }) : t("alert.logPackage"));
    } catch (e) {
      tasks.stop("collectLogs");
      notices.error(t("alert.logPackageFailed", { error: errorText(e) }));
    }
  };

  const launch = async (serverUuid: string, versionUuid: string, sessionToken: string | undefined) => {
    tasks.start("launch");
    try {
      const delay = launchDelayMs(await invoke("prep_launch", { serverUuid, versionUuid, sessionToken: sessionToken ?? null }));
      if (delay > 0) await sleep(delay);
      tasks.stop("launch");
      sessionRef.current = undefined;
      if (settingsRef.current?.launcher?.launch_behavior !== "stay_open") await currentWindow.hide();
      const code = Number(await invoke("do_launch", { sessionToken: sessionToken ?? null }));
      setTagline(t("home.thanks"));
      if (code !== 0) {
        const hex = crashCodeHex(code);
        log("error", `Game crashed with exit code 0x${hex}`).catch(() => undefined);
        const action = isPrerelease(launcherVersionRef.current)
          ? { text: t("alert.collectLogs"), variant: "warning", icon: "file-archive", func: () => void collectLogs() }
          : undefined;
        notices.push(makeAlert("danger", t("alert.gameCrashed", { code: hex }), action ? { action } : {}));
      }
    } catch (e) {
      notices.error(t("alert.launchFailed", { error: errorText(e) }));
    }
    await showWindow();
    tasks.stop("launch");
  };

  const stopPlay = (task?: string) => {
    if (task) tasks.stop(task);
    setConnecting(false);
  };

  const playFlow = async (serverUuid: string, version?: string) => {
    const server = serversRef.current.find((s) => s.uuid === serverUuid);
    if (!server) {
      notices.error(t("alert.serverNotFound"));
      return stopPlay();
    }
    let chosen = version ?? server.version ?? undefined;
    if (server.endpoint) {
      tasks.start("configure_endpoint");
      if (!sessionRef.current) {
        try {
          sessionRef.current = await invoke("get_session", { serverUuid });
        } catch {
          setSavedUser(undefined);
          notices.info(t("title.loginNeeded"));
          return stopPlay("configure_endpoint");
        }
      }
      let offered: string[];
      try {
        offered = await invoke("get_versions_for_server", { uuid: serverUuid });
      } catch (e) {
        notices.error(t("alert.versionsFailed", { error: errorText(e) }));
        return stopPlay("configure_endpoint");
      }
      if (!chosen || !offered.includes(chosen)) {
        if (offered.length === 1) {
          chosen = offered[0];
        } else {
          setPicker({ server: serverUuid, loading: false, offered });
          setPickerShown(true);
          return stopPlay("configure_endpoint");
        }
      }
      notices.success(t("alert.loggedInAs", { username: sessionRef.current?.username ?? "" }));
    }
    if (!chosen) {
      notices.error(t("alert.noVersion"));
      return stopPlay("configure_endpoint");
    }
    setConnecting(false);
    void launch(serverUuid, chosen, sessionRef.current?.session_token);
    tasks.stop("configure_endpoint");
  };

  // Play and sign-in work on the official server only.
  const beginOnOfficial = (): string | undefined => {
    const uuid = officialRef.current;
    if (!uuid) return undefined;
    selectServer(uuid);
    setConnecting(true);
    return uuid;
  };

  const onPlay = () => {
    const uuid = beginOnOfficial();
    if (uuid) void playFlow(uuid);
  };

  const onSignIn = async (username: string, password: string, remember: boolean) => {
    const serverUuid = beginOnOfficial();
    if (!serverUuid) return;
    tasks.start("do_login");
    try {
      await invoke("do_login", { serverUuid, username, password, remember });
    } catch (e) {
      tasks.stop("do_login");
      notices.error(t("alert.loginFailed", { error: errorText(e) }));
      setConnecting(false);
      return;
    }
    tasks.stop("do_login");
    if (remember && serverUuid === officialRef.current) setSavedUser(username);
    await playFlow(serverUuid);
  };

  const onPickerSelect = async (version: string) => {
    setPickerShown(false);
    const uuid = selectedRef.current;
    if (!uuid) return;
    const entry = serversRef.current.find((s) => s.uuid === uuid);
    if (entry) {
      const updated: FlatServer = { ...entry, uuid, version, trusted: false };
      try {
        await invoke("update_server", { serverEntry: updated });
        setServers(serversRef.current.map((s) => (s.uuid === uuid ? updated : s)));
      } catch (e) {
        console.log("Failed to set version for server: " + errorText(e));
        notices.error(t("alert.updateServerFailed", { error: errorText(e) }));
      }
    }
    setConnecting(true);
    await playFlow(uuid, version);
  };

  const takeActivations = async () => {
    let list: ProtocolActivation[];
    try {
      list = await invoke("take_pending_activations");
    } catch (e) {
      console.log("Failed to take pending activations: " + errorText(e));
      return;
    }
    for (const activation of list) {
      if (activation?.type !== "show_existing_server" && activation?.type !== "launch_server") continue;
      const uuid = officialRef.current;
      if (!uuid || activation.payload !== uuid) continue;
      selectServer(uuid);
      setConnecting(true);
      await playFlow(uuid);
    }
  };

  const installUpdate = async (metadata: UpdateMetadata | null | undefined) => {
    let running: number;
    try {
      running = Number(await invoke("get_running_games"));
    } catch {
      return;
    }
    if (running > 0) return notices.error(t("alert.gamesRunning"));
    if (!metadata) return notices.error(t("alert.updateMissing"));
    try {
      const update = new PendingUpdate(metadata);
      const dryRun = (await isDebugMode()) === true;
      tasks.start("update", t("alert.updateDownloading"));
      let progress: UpdateProgress = { done: 0 };
      const onMessage = (msg: Parameters<typeof updateProgress>[1]) => {
        const { next, show } = updateProgress(progress, msg);
        progress = next;
        if (show) tasks.start("update", t("alert.updateProgress", { ...updateFigures(progress) }));
        if (msg?.event === "Finished") {
          console.log("Update complete");
          if (!dryRun) tasks.start("update", t("alert.updateComplete"));
        }
      };
      if (dryRun) {
        await update.download(onMessage);
        tasks.stop("update");
        notices.success(t("alert.updateDryRun"));
        return;
      }
      await update.downloadAndInstall(onMessage);
      await invoke("restart_app");
    } catch (e) {
      tasks.stop("update");
      notices.error(t("alert.updateFailed", { error: errorText(e) }));
    }
  };

  const checkForUpdate = async () => {
    let info: UpdateInfo | null;
    try {
      info = await invoke("check_for_update");
    } catch (e) {
      notices.warning(t("alert.updateCheckFailed", { error: errorText(e) }));
      return;
    }
    if (!info) return;
    const version = info.version;
    log("info", `Update available: v${version}`).catch(() => undefined);
    const action = info.self_update
      ? {
          text: t("alert.updateNow"),
          variant: "success",
          icon: "download",
          func: () =>
            void openConfirm(t("alert.updateConfirm", { version }), t("alert.update", { version }), "success", () => void installUpdate(info.metadata), t("alert.updateTitle", { version })),
        }
      : undefined;
    notices.push(makeAlert("primary", t("alert.updateAvailable", { version }), { link: info.url, linkVariant: "primary", ...(action ? { action } : {}) }));
  };

  // The start-up sequence. A layout effect runs right after the first render; a plain effect
  // waits for a frame, which the window does not get while it is still hidden.
  useLayoutEffect(() => {
    live.current = true;
    const removers: (() => void)[] = [];
    const subscribe = async <T,>(event: string, handler: (payload: T) => void) => {
      const remove = await listen<T>(event, handler);
      if (live.current) removers.push(remove);
      else remove();
    };
    let prerelease: string | undefined;
    // Shown once the language is known (or once start-up has failed before that).
    const warnPrerelease = () => {
      if (prerelease !== undefined) notices.warning(t("alert.prerelease", { version: prerelease }));
      prerelease = undefined;
    };

    (async () => {
      console.log("init");
      stopSeasonalEffects();
      let config: Config;
      // The builds the launcher knows, as last answered.
      let known: Version[] = [];
      try {
        await subscribe<LauncherAlert>("alert", (a) => notices.push(makeAlert(noticeVariant(String(a?.variant)), String(a?.message ?? ""))));
        await subscribe<CacheProgress>("cache_progress", (payload) => dispatchFiles({ type: "progress", payload, build: buildRef.current }));
        await subscribe<GameFilesDone>("game_files_done", (payload) => dispatchFiles({ type: "done", payload, build: buildRef.current }));
        setAppName(String((await app.name()) ?? ""));
        const version = String((await app.version()) ?? "unknown");
        setLauncherVersion(version);
        if (isPrerelease(version)) prerelease = version;
        await invoke("reload_state");
        config = (await invoke("get_config")) ?? {};
        applySettings(config);
        settingsRef.current = config;
        warnPrerelease();
        known = (await invoke("get_versions"))?.versions ?? [];
        setVersions(known);
        setServers((await invoke("get_servers"))?.servers ?? []);
      } catch (e) {
        if (!live.current) return;
        warnPrerelease();
        notices.error(t("alert.initError", { error: errorText(e) }));
        await showWindow();
        document.body.dataset.started = "failed";
        return;
      }
      if (!live.current) return;

      let info: TervaneInfo | undefined;
      try {
        info = await getTervaneInfo();
      } catch (e) {
        console.log("Failed to get Tervane info: " + errorText(e));
      }
      if (info && live.current) {
        const officialUuid = info.official_server_uuid;
        setOfficial(officialUuid);
        websiteRef.current = info.website_url;
        let buildUuid = info.official_build_uuid;
        if (!selectedRef.current) selectServer(officialUuid);
        try {
          const offered = await invoke("get_versions_for_server", { uuid: officialUuid });
          if (offered.length) buildUuid = offered[offered.length - 1];
          known = (await invoke("get_versions"))?.versions ?? [];
          setVersions(known);
        } catch (e) {
          console.log("Could not ask the server for its build: " + errorText(e));
        }
        setBuild(buildUuid);
        // A build the launcher does not know has no files to get: no download that can only fail.
        if (buildUuid && !known.some((v) => v.uuid === buildUuid)) dispatchFiles({ type: "unavailable" });
        else prepareGameFiles(buildUuid);
        invoke("get_session", { serverUuid: officialUuid }).then(
          (s) => live.current && setSavedUser(s?.username ?? undefined),
          () => live.current && setSavedUser(undefined),
        );
      }
      if (!live.current) return;
      if (config.launcher?.check_for_updates === true) void checkForUpdate();
      try {
        if ((await isDebugMode()) === true) notices.warning(t("alert.debugMode"));
      } catch {
        // the launcher's build is not a debug build as far as the page can tell
      }
      tasks.stop("init");
      setStarted(true);
      await showWindow();
      if (config.launcher?.enable_easter_eggs === true) startSeasonalEffects();
      if (!live.current) return;
      try {
        await subscribe("activation_pending", () => void takeActivations());
      } catch (e) {
        console.log("Failed to take pending activations: " + errorText(e));
      }
      await takeActivations();
      if (live.current) document.body.dataset.started = "true";
    })();

    return () => {
      live.current = false;
      for (const remove of removers.splice(0)) remove();
    };
  }, []);

  const officialServer = servers.find((s) => s.uuid === official);
  const endpointServers = servers.filter((s) => s.endpoint);
  const layers = endpointServers.flatMap((s) => {
    const url = httpsOnly(serverBackgroundUrl(s));
    return url ? [{ uuid: s.uuid, url }] : [];
  });
  const logos = endpointServers.flatMap((s) => {
    const url = httpsOnly(serverLogoUrl(s));
    return url ? [url] : [];
  });
  const loaded = useLoadedImages([...logos, ...layers.map((l) => l.url)]);
  const officialLogo = officialServer && httpsOnly(serverLogoUrl(officialServer));
  const buildVersion = versions.find((v) => v.uuid === build);

  return (
    <>
      <ServerBackgrounds layers={layers} selected={selected} loaded={loaded} />
      {started && (
        <TitleScreen
          official={officialServer}
          officialUuid={official}
          logoUrl={officialLogo && loaded.has(officialLogo) ? officialLogo : undefined}
          buildName={buildVersion?.name}
          tagline={tagline}
          files={files}
          totalBytes={downloadTotal(buildVersion)}
          savedUser={savedUser}
          connecting={connecting}
          launcherVersion={launcherVersion}
          onRetryFiles={() => prepareGameFiles()}
          onPlay={onPlay}
          onSignIn={(u, p, r) => void onSignIn(u, p, r)}
          onLogout={async () => {
            const serverUuid = officialRef.current;
            if (serverUuid) await invoke("do_logout", { serverUuid }).catch((e) => console.log("Logout failed: " + errorText(e)));
            setSavedUser(undefined);
            sessionRef.current = undefined;
          }}
          onCreateAccount={() => websiteRef.current && openExternal(`${websiteRef.current}/register/`)}
          onSettings={() => navigate("settings")}
          onExit={() => invoke("quit_app").catch(() => currentWindow.close().catch(() => undefined))}
          onAbout={() => setAboutShown(true)}
        />
      )}
      <LoadingOverlay tasks={tasks.tasks} />
      <AlertToasts alerts={notices.alerts} />
      {confirmDialog}
      <VersionPicker
        show={pickerShown}
        onHide={() => setPickerShown(false)}
        server={servers.find((s) => s.uuid === selected)}
        options={picker}
        versions={versions}
        onSelect={(v) => void onPickerSelect(v)}
      />
      <AboutDialog show={aboutShown} onHide={() => setAboutShown(false)} appName={appName} launcherVersion={launcherVersion} onCollectLogs={() => void collectLogs()} />
    </>
  );
}
