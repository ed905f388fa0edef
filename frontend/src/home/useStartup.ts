// The start-up: the launcher's events, its details and settings, the builds and servers it knows,
// then the official server with its build, its files and its remembered user; the window shows
// once the title screen is there, and the link activations that wait are taken last.
import { useLayoutEffect, useState } from "preact/hooks";
import {
  app,
  applySettings,
  errorText,
  getTervaneInfo,
  invoke,
  isDebugMode,
  listen,
  makeAlert,
  noticeVariant,
  showWindow,
  startSeasonalEffects,
  stopSeasonalEffects,
  t,
  type CacheProgress,
  type Config,
  type GameFilesDone,
  type LauncherAlert,
  type LoadingTasks,
  type Notices,
  type TervaneInfo,
  type Version,
} from "../shared";
import { isPrerelease } from "./logic";
import type { GameFilesFlow } from "./useGameFiles";
import type { LauncherDetails } from "./useLauncherDetails";
import type { PlayFlow } from "./usePlayFlow";
import type { Servers } from "./useServers";

export function useStartup({ live, notices, tasks, launcher, servers, files, play, checkForUpdate, takeActivations }: {
  // Whether the page is still shown: true from start-up on, false once the page has gone.
  live: { current: boolean };
  notices: Notices;
  tasks: LoadingTasks;
  launcher: LauncherDetails;
  servers: Servers;
  files: GameFilesFlow;
  play: PlayFlow;
  checkForUpdate: () => Promise<void>;
  takeActivations: () => Promise<void>;
}) {
  const [started, setStarted] = useState(false);
  // The builds the launcher knows, as last answered.
  const [versions, setVersions] = useState<Version[]>([]);

  // A layout effect runs right after the first render; a plain effect waits for a frame, which
  // the window does not get while it is still hidden.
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
      let config: Partial<Config>;
      let known: Version[] = [];
      try {
        await subscribe<LauncherAlert>("alert", (a) => notices.push(makeAlert(noticeVariant(String(a?.variant)), String(a?.message ?? ""))));
        await subscribe<CacheProgress>("cache_progress", files.onProgress);
        await subscribe<GameFilesDone>("game_files_done", files.onDone);
        launcher.setAppName(String((await app.name()) ?? ""));
        const version = String((await app.version()) ?? "unknown");
        launcher.setVersion(version);
        if (isPrerelease(version)) prerelease = version;
        await invoke("reload_state");
        config = (await invoke("get_config")) ?? {};
        applySettings(config);
        launcher.settings.current = config;
        warnPrerelease();
        known = (await invoke("get_versions"))?.versions ?? [];
        setVersions(known);
        servers.setServers((await invoke("get_servers"))?.servers ?? []);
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
        servers.setOfficial(officialUuid);
        launcher.website.current = info.website_url;
        let buildUuid = info.official_build_uuid;
        if (!servers.selectedRef.current) servers.select(officialUuid);
        // The build is the last one the server offers, when it answers.
        try {
          const offered = await invoke("get_versions_for_server", { uuid: officialUuid });
          if (offered.length) buildUuid = offered[offered.length - 1];
          known = (await invoke("get_versions"))?.versions ?? [];
          setVersions(known);
        } catch (e) {
          console.log("Could not ask the server for its build: " + errorText(e));
        }
        files.show(buildUuid, known);
        invoke("get_session", { serverUuid: officialUuid }).then(
          (s) => live.current && play.setSavedUser(s?.username ?? undefined),
          () => live.current && play.setSavedUser(undefined),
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

  return { started, versions };
}
