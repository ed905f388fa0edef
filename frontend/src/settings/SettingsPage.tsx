// The settings page: a frame of a sidebar and four section panels over pending copies of the saved
// launcher and game records. Nothing reaches the launcher until Apply (or Ctrl+S).
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { AlertToasts, applySettings, errorText, Icon, invoke, isDebugMode, LoadingOverlay, returnTo, t, useConfirmDialog, useCustomTitlebar, useLatest, useLatestState, useLoadingTasks, useNotices, type Config, type GameSettings, type LauncherSettings, type LaunchProfiles } from "../shared";
import { AccountPanel } from "./account/AccountPanel";
import { AdvancedPage } from "./AdvancedPage";
import { SettingsContext, type SettingsContextValue } from "./context";
import { GraphicsPage } from "./GraphicsPage";
import { SectionHeader, SettingsButton, SettingsCard } from "./kit";
import { LauncherPage } from "./LauncherPage";
import { frameLayout, gameChanged, launcherChanged, SECTIONS, sectionCounts, totalChanged, type SectionKey } from "./model";

export function ActionBar({ changedCount, working, onApply, onDiscard }: { changedCount: number; working: boolean; onApply: () => void; onDiscard: () => void }) {
  return (
    <div class="tvs-actionbar" role="region" aria-label={t("settings2.unsaved")}>
      <span class="tvs-actionbar-icon" aria-hidden="true">
        <Icon name="pen" />
      </span>
      <div class="tvs-actionbar-text">
        <strong>{t("settings2.unsaved")}</strong>
        {changedCount > 0 && <span class="tvs-actionbar-count">{t("settings2.unsavedCount", { count: changedCount })}</span>}
      </div>
      <div class="tvs-actionbar-buttons">
        <SettingsButton variant="ghost" icon="rotate-left" disabled={working} onClick={onDiscard} id="tvs-discard">
          {t("settings2.discard")}
        </SettingsButton>
        <SettingsButton variant="primary" icon="check" loading={working} title={t("settings2.applyHint")} onClick={onApply} id="tvs-apply">
          {t("settings2.apply")}
        </SettingsButton>
      </div>
    </div>
  );
}

const dialogOpen = () => document.querySelector(".modal.show") !== null;

// The navigation keys of the section tabs: where a key moves the selection, or undefined.
export function navTarget(key: string, index: number, count: number): number | undefined {
  switch (key) {
    case "ArrowDown": return (index + 1) % count;
    case "ArrowUp": return (index - 1 + count) % count;
    case "Home": return 0;
    case "End": return count - 1;
    default: return undefined;
  }
}

// The reset command of each record, with its success notice and failure prefix.
const RESETS = {
  launcher: ["reset_launcher_config", "Launcher settings reset successfully", "Error resetting launcher settings: "],
  game: ["reset_game_config", "Game settings reset successfully", "Error resetting game settings: "],
} as const;

export function SettingsPage() {
  const notices = useNotices();
  const loading = useLoadingTasks("keep", [{ id: "init" }]);
  const [dialog, openConfirm] = useConfirmDialog();
  const [saved, setSaved] = useState<Config>();
  const [pendingLauncher, setPendingLauncher] = useState<LauncherSettings>();
  const [pendingGame, setPendingGame] = useState<GameSettings>();
  const [profiles, setProfiles] = useState<LaunchProfiles>({ profiles: [], default_profile: null });
  const [loaded, setLoaded] = useState(false);
  const [initError, setInitError] = useState<string>();
  const [active, setActive] = useState<SectionKey>("graphics");
  const [working, setWorking, workingRef] = useLatestState(false);
  // Counts the times the pending records were replaced from the saved ones (Apply, Discard), so
  // that fields holding text that never became a value show the value again.
  const [epoch, setEpoch] = useState(0);
  const [debug, setDebug] = useState(false);
  const [topOffset, setTopOffset] = useState(0);
  const [layout, setLayout] = useState(() => frameLayout(window.innerWidth, window.innerHeight, 0));
  const scroller = useRef<HTMLDivElement>(null);
  const tabs = useRef<HTMLDivElement>(null);

  const savedRef = useLatest(saved);
  const launcherRef = useLatest(pendingLauncher);
  const gameRef = useLatest(pendingGame);

  const ctx = useMemo<SettingsContextValue>(
    () => ({
      alertSuccess: notices.success,
      alertInfo: notices.info,
      alertError: notices.error,
      alertWarning: notices.warning,
      startLoading: loading.start,
      stopLoading: loading.stop,
      showConfirmationModal: (message, confirmText, confirmVariant, callback, title) =>
        void openConfirm(message, confirmText, confirmVariant, () => void Promise.resolve().then(callback).catch((e) => console.error(e)), title),
    }),
    [notices.success, notices.info, notices.error, notices.warning, loading.start, loading.stop, openConfirm],
  );

  const readConfig = async () => {
    const config = await invoke("get_config");
    applySettings(config);
    savedRef.current = config;
    setSaved(config);
    return config;
  };
  const readProfiles = async () => {
    const list = await invoke("get_launch_profiles");
    setProfiles(list);
    return list;
  };

  // Layout effects: they run right after rendering, also in a window that gets no frames.
  useLayoutEffect(() => {
    let live = true;
    isDebugMode().then((on) => live && setDebug(on === true), () => undefined);
    useCustomTitlebar().then((on) => live && setTopOffset(on === true ? 42 : 0), () => undefined);
    (async () => {
      try {
        await invoke("reload_state");
        await readProfiles();
        const config = await readConfig();
        setPendingLauncher(config.launcher);
        setPendingGame(config.game);
        setLoaded(true);
      } catch (e) {
        const text = errorText(e);
        setInitError(text);
        notices.error(`Error during init: ${text}`);
      } finally {
        loading.stop("init");
        if (live) document.body.dataset.started = "true";
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  useLayoutEffect(() => {
    const relayout = () => setLayout(frameLayout(window.innerWidth, window.innerHeight, topOffset));
    relayout();
    window.addEventListener("resize", relayout);
    return () => window.removeEventListener("resize", relayout);
  }, [topOffset]);

  const ready = loaded && !!saved && !!pendingLauncher && !!pendingGame;
  const counts = useMemo(() => sectionCounts(ready ? saved : undefined, pendingLauncher, pendingGame), [ready, saved, pendingLauncher, pendingGame]);
  const launcherDirty = ready && launcherChanged(saved.launcher, pendingLauncher);
  const gameDirty = ready && gameChanged(saved.game, pendingGame);
  const anyChanged = launcherDirty || gameDirty;
  const anyChangedRef = useLatest(anyChanged);

  // Apply launcher and Apply game: update the record (or reset it to the defaults without one),
  // report, then read back what the launcher kept; the game's step also re-reads the profiles.
  // A failed update or reset is reported and the read-back still runs, so the pending record
  // ends up as the saved one.
  async function applyRecord<K extends keyof Config>(key: K, record: Config[K] | null, notify = true): Promise<Config[K]> {
    if (record) {
      try {
        await invoke("update_config", { config: { ...savedRef.current!, [key]: record } });
        if (notify) ctx.alertSuccess("Changes applied successfully");
      } catch (e) {
        ctx.alertError(`Error updating config: ${errorText(e)}`);
      }
    } else {
      const [command, done, failed] = RESETS[key];
      try {
        await invoke(command);
        ctx.alertSuccess(done);
      } catch (e) {
        ctx.alertError(failed + errorText(e));
      }
    }
    if (key === "game") await readProfiles();
    return (await readConfig())[key];
  }

  const guarded = async (steps: () => Promise<void>) => {
    setWorking(true);
    try {
      await steps();
    } catch (e) {
      ctx.alertError(t("settings2.applyFailed", { error: errorText(e) }));
    } finally {
      setWorking(false);
      setEpoch((n) => n + 1);
    }
  };

  const apply = () =>
    guarded(async () => {
      const saved = savedRef.current!;
      const launcherDirty = launcherChanged(saved.launcher, launcherRef.current);
      const gameDirty = gameChanged(saved.game, gameRef.current);
      if (launcherDirty) setPendingLauncher(await applyRecord("launcher", launcherRef.current!, !gameDirty));
      if (gameDirty) setPendingGame(await applyRecord("game", gameRef.current!));
    });
  const applyRef = useLatest(apply);

  const applyGameNow = (record: GameSettings) =>
    guarded(async () => {
      setPendingGame(await applyRecord("game", record));
    });

  const discard = () => {
    if (!saved) return;
    setPendingLauncher(saved.launcher);
    setPendingGame(saved.game);
    setEpoch((n) => n + 1);
  };

  const resetGame = () =>
    ctx.showConfirmationModal(t("settings2.resetGameConfirm"), t("settings2.resetGameButton"), "danger", () =>
      guarded(async () => {
        setPendingGame(await applyRecord("game", null));
      }),
    );
  const resetLauncher = () =>
    ctx.showConfirmationModal(t("settings2.resetLauncherConfirm"), t("settings2.resetLauncherButton"), "danger", () =>
      guarded(async () => {
        setPendingLauncher(await applyRecord("launcher", null));
      }),
    );

  const back = () => {
    if (!anyChanged) return returnTo("home");
    ctx.showConfirmationModal(t("settings2.leaveConfirm"), t("settings2.leaveButton"), "danger", () => returnTo("home"), t("settings2.leaveTitle"));
  };

  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "s" || dialogOpen()) return;
      e.preventDefault();
      if (anyChangedRef.current && !workingRef.current) void applyRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const select = (key: SectionKey, focus = false) => {
    setActive(key);
    if (scroller.current) scroller.current.scrollTop = 0;
    if (focus) tabs.current?.querySelector<HTMLElement>(`#tvs-tab-${key}`)?.focus();
  };
  const onNavKey = (e: KeyboardEvent) => {
    const to = navTarget(e.key, SECTIONS.findIndex((s) => s.key === active), SECTIONS.length);
    if (to === undefined) return;
    e.preventDefault();
    select(SECTIONS[to].key, true);
  };

  const updateLauncher = (edit: (p: LauncherSettings) => LauncherSettings) => setPendingLauncher((p) => (p ? edit(p) : p));
  const updateGame = (edit: (p: GameSettings) => GameSettings) => setPendingGame((p) => (p ? edit(p) : p));
  const setGame = (game: GameSettings | ((p: GameSettings) => GameSettings)) => setPendingGame((p) => (typeof game === "function" ? (p ? game(p) : p) : game));

  if (!ready && !initError) return <LoadingOverlay tasks={loading.tasks} />;

  const panel = (key: SectionKey, content: preact.ComponentChildren) => (
    <div class="tvs-panel" role="tabpanel" id={`tvs-panel-${key}`} aria-labelledby={`tvs-tab-${key}`} hidden={active !== key} key={key}>
      {content}
    </div>
  );

  return (
    <SettingsContext.Provider value={ctx}>
      <AlertToasts alerts={notices.alerts} />
      <LoadingOverlay tasks={loading.tasks} />
      <div class="background-image base-background" />
      <div class="tvs-backdrop" />
      <div class="tvs-viewport" style={{ top: `${topOffset}px` }}>
        <div class="tvs-settings" style={{ width: `${layout.width}px`, height: `${layout.height}px`, zoom: layout.scale }} data-scale={layout.scale}>
          <aside class="tvs-sidebar">
            <button type="button" class="tvs-back" onClick={back} id="tvs-back">
              <Icon name="arrow-left" />
              <span>{t("settings2.back")}</span>
            </button>
            <h1 class="tvs-sidebar-title">{t("settings2.title")}</h1>
            {ready && (
              <div class="tvs-nav" role="tablist" aria-orientation="vertical" aria-label={t("settings2.navLabel")} ref={tabs} onKeyDown={onNavKey}>
                {SECTIONS.map((s) => (
                  <button
                    type="button"
                    role="tab"
                    key={s.key}
                    id={`tvs-tab-${s.key}`}
                    aria-controls={`tvs-panel-${s.key}`}
                    aria-selected={active === s.key}
                    tabIndex={active === s.key ? 0 : -1}
                    class={["tvs-nav-item", s.secondary && "tvs-nav-item-secondary", active === s.key && "is-active"].filter(Boolean).join(" ")}
                    onClick={() => select(s.key)}
                  >
                    <Icon name={s.icon} />
                    <span class="tvs-nav-label">{t(`settings2.${s.key}`)}</span>
                    {counts[s.key] > 0 && (
                      <span class="tvs-nav-dot" title={t("settings2.unsavedInSection")}>
                        <span class="visually-hidden">{t("settings2.unsavedInSection")}</span>
                      </span>
                    )}
                  </button>
                ))}
              </div>
            )}
            <p class="tvs-sidebar-foot">{t("settings2.sidebarHint")}</p>
          </aside>
          <main class="tvs-main">
            <div class="tvs-scroll" ref={scroller}>
              <div class="tvs-content">
                {ready ? (
                  <>
                    {panel("graphics", <GraphicsPage saved={saved.game} pending={pendingGame} update={updateGame} working={working} epoch={epoch} onReset={resetGame} />)}
                    {panel("launcher", <LauncherPage saved={saved.launcher} pending={pendingLauncher} update={updateLauncher} debug={debug} working={working} onReset={resetLauncher} />)}
                    {panel(
                      "account",
                      <>
                        <SectionHeader id="tvs-heading-account" title={t("settings2.account")} subtitle={t("settings2.accountSub")} />
                        <SettingsCard id="account" title={t("settings2.cardAccount")} icon="user">
                          <div class="tvs-account-section" id="tvs-account">
                            <AccountPanel active={active === "account"} />
                          </div>
                        </SettingsCard>
                      </>,
                    )}
                    {panel(
                      "advanced",
                      <AdvancedPage
                        savedLauncher={saved.launcher}
                        pendingLauncher={pendingLauncher}
                        updateLauncher={updateLauncher}
                        savedGame={saved.game}
                        pendingGame={pendingGame}
                        updateGame={updateGame}
                        setGame={setGame}
                        applyGame={applyGameNow}
                        profiles={profiles}
                        debug={debug}
                        working={working}
                        setWorking={setWorking}
                        onResetGame={resetGame}
                        onResetLauncher={resetLauncher}
                      />,
                    )}
                  </>
                ) : (
                  <p class="tvs-note tvs-note-danger tvs-init-error" role="alert">
                    <Icon name="triangle-exclamation" className="tvs-note-icon" />
                    <span>{t("alert.initError", { error: initError })}</span>
                  </p>
                )}
              </div>
            </div>
            {anyChanged && <ActionBar changedCount={totalChanged(counts)} working={working} onApply={() => void apply()} onDiscard={discard} />}
          </main>
        </div>
      </div>
      {dialog}
    </SettingsContext.Provider>
  );
}
