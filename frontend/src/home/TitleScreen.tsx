// The title screen of the official server: logo, subtitle, status, game files, the account part,
// the menu and the version footer.
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useState } from "preact/hooks";
import { Icon, images, invoke, Spinner, t, type FlatServer } from "../shared";
import { downloadFigures, filesBusy, titleScale, type GameFilesState } from "./logic";

export const PLAYER_COUNT_POLL_MS = 60_000;

export function TitleButton({ icon, text, primary = false, disabled = false, loading = false, type = "button", onClick, id }: {
  icon: string;
  text: string;
  primary?: boolean;
  disabled?: boolean;
  loading?: boolean;
  type?: "button" | "submit";
  onClick?: () => void;
  id?: string;
}) {
  return (
    <button type={type} id={id} class={primary ? "title-button title-button-primary" : "title-button"} disabled={disabled || loading} onClick={onClick}>
      {loading ? <Spinner /> : <Icon name={icon} />}
      <span>{text}</span>
    </button>
  );
}

export function ServerLogo({ server, logoUrl }: { server?: FlatServer; logoUrl?: string }) {
  return (
    <div class="logo-box title-logo-box">
      {server && logoUrl ? (
        <img class="title-logo server-logo" src={logoUrl} alt={`${server.description ?? ""} Logo`} />
      ) : (
        images.logos.map((l) => (
          <img key={l.theme} class="title-logo theme-logo" data-theme={l.theme} src={l.src} alt={l.theme === "tervane" ? t("home.logoAlt") : "Halvest Logo"} />
        ))
      )}
    </div>
  );
}

type Status = { kind: "checking" } | { kind: "online"; count: number } | { kind: "offline" };

// Asks for the player count when shown and every minute while shown; a new server starts over,
// and answers for a server no longer shown are dropped.
export function ServerStatus({ serverUuid, buildName }: { serverUuid?: string; buildName?: string | null }) {
  const [status, setStatus] = useState<Status>({ kind: "checking" });
  useLayoutEffect(() => {
    setStatus({ kind: "checking" });
    if (!serverUuid) return;
    let live = true;
    const poll = () =>
      invoke("get_player_count_for_server", { uuid: serverUuid }).then(
        (count) => live && setStatus({ kind: "online", count: Number(count) }),
        () => live && setStatus({ kind: "offline" }),
      );
    void poll();
    const timer = setInterval(poll, PLAYER_COUNT_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [serverUuid]);
  const text = status.kind === "online" ? t("title.online", { count: status.count }) : status.kind === "offline" ? t("title.offline") : t("title.checking");
  return (
    <div class={`title-status ${status.kind}`} id="server-status">
      <span class="status-dot" />
      <span class="status-text">{text}</span>
      {buildName && (
        <span class="build-pill" title={buildName}>
          {buildName}
        </span>
      )}
    </div>
  );
}

// Sizes such as "1.5 GB" keep their own order inside right-to-left text, and a number never
// wraps apart from its unit.
const isolate = (text: string) => `\u2066${text.replace(/ /g, "\u00a0")}\u2069`;

export function GameFilesPanel({ files, totalBytes, onRetry }: { files: GameFilesState; totalBytes?: number | null; onRetry: () => void }) {
  switch (files.state) {
    case "unavailable":
      return null;
    case "ready":
      return (
        <div class="title-files ready" id="game-files">
          <Icon name="circle-check" />
          <span>{t("title.filesReady")}</span>
        </div>
      );
    case "checking":
      return (
        <div class="title-files checking" id="game-files">
          <span>{t("title.filesChecking")}</span>
        </div>
      );
    case "error":
      return (
        <div class="title-files error" id="game-files">
          <span class="files-error">{t("title.filesFailed", { error: files.error })}</span>
          <button type="button" class="title-link align-self-start" id="files-retry" onClick={onRetry}>
            {t("title.filesRetry")}
          </button>
        </div>
      );
    case "downloading": {
      const figures = downloadFigures(files.doneBytes, totalBytes);
      return (
        <div class="title-files downloading" id="game-files">
          <div class="files-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={figures.percent}>
            <div class="files-progress-fill" style={{ width: `${figures.percent}%` }} />
          </div>
          <span class="files-text">{t("title.filesDownloading", { ...figures, done: isolate(figures.done), total: isolate(figures.total) })}</span>
          <span class="files-hint">{t("title.filesHint")}</span>
        </div>
      );
    }
  }
}

function SignInForm({ busy, connecting, onSignIn }: { busy: boolean; connecting: boolean; onSignIn: (username: string, password: string, remember: boolean) => void }) {
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(true);
  const canSubmit = username.trim() !== "" && password !== "" && !connecting && !busy;
  return (
    <form
      class="title-form d-flex flex-column gap-2"
      id="title-login"
      onSubmit={(e) => {
        e.preventDefault();
        if (!canSubmit) return;
        onSignIn(username.trim(), password, remember);
        setPassword("");
      }}
    >
      <label class="visually-hidden" for="title-username">{t("login.username")}</label>
      <input class="title-input" id="title-username" type="text" autocomplete="username" placeholder={t("login.username")} value={username} onInput={(e) => setUsername(e.currentTarget.value)} />
      <label class="visually-hidden" for="title-password">{t("login.password")}</label>
      <input class="title-input" id="title-password" type="password" autocomplete="current-password" placeholder={t("login.password")} value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
      <label class="title-remember">
        <input type="checkbox" id="title-remember" checked={remember} onChange={(e) => setRemember(e.currentTarget.checked)} />
        <span>{t("login.remember")}</span>
      </label>
      <TitleButton type="submit" primary icon="play" id="title-submit" text={busy ? t("title.filesWait") : t("title.loginPlay")} disabled={!canSubmit} loading={connecting} />
    </form>
  );
}

export interface TitleScreenProps {
  official?: FlatServer;
  officialUuid?: string;
  logoUrl?: string;
  buildName?: string | null;
  tagline?: string;
  files: GameFilesState;
  totalBytes?: number | null;
  savedUser?: string;
  connecting: boolean;
  launcherVersion: string;
  onRetryFiles(): void;
  onPlay(): void;
  onSignIn(username: string, password: string, remember: boolean): void;
  onLogout(): void;
  onCreateAccount(): void;
  onSettings(): void;
  onExit(): void;
  onAbout(): void;
}

function useWindowScale(): number {
  const [scale, setScale] = useState(() => titleScale(window.innerWidth, window.innerHeight));
  useLayoutEffect(() => {
    const onResize = () => setScale(titleScale(window.innerWidth, window.innerHeight));
    onResize();
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return scale;
}

// Zoom, unlike a transform, scales the layout box too, so the page scrolls only when the scaled
// content is taller than the window.
function Scaled({ scale, children }: { scale: number; children: ComponentChildren }) {
  return (
    <div class="title-content" style={{ zoom: String(scale) }} data-scale={scale}>
      {children}
    </div>
  );
}

export function TitleScreen(p: TitleScreenProps) {
  const scale = useWindowScale();
  const busy = filesBusy(p.files);
  return (
    <div class="title-screen" id="title-screen">
      <Scaled scale={scale}>
        <div class="title-header">
          <ServerLogo server={p.official} logoUrl={p.logoUrl} />
          <div class="title-subtitle">{p.tagline ?? t("title.subtitle")}</div>
        </div>
        <div class="title-panel">
          <ServerStatus serverUuid={p.officialUuid} buildName={p.buildName} />
          <GameFilesPanel files={p.files} totalBytes={p.totalBytes} onRetry={p.onRetryFiles} />
          {p.savedUser !== undefined ? (
            <>
              <div class="title-welcome">{t("title.welcomeBack", { username: p.savedUser })}</div>
              <TitleButton primary icon="play" id="title-play" text={busy ? t("title.filesWait") : t("title.play")} disabled={busy} loading={p.connecting} onClick={p.onPlay} />
              <button type="button" class="title-link align-self-center" id="title-logout" onClick={p.onLogout}>
                {t("title.switchAccount")}
              </button>
            </>
          ) : (
            <SignInForm busy={busy} connecting={p.connecting} onSignIn={p.onSignIn} />
          )}
          <div class="title-menu">
            {p.savedUser === undefined && <TitleButton icon="user-plus" id="title-create" text={t("title.createAccount")} onClick={p.onCreateAccount} />}
            <TitleButton icon="gear" id="title-settings" text={t("title.settings")} onClick={p.onSettings} />
            <TitleButton icon="power-off" id="title-exit" text={t("title.exit")} onClick={p.onExit} />
          </div>
          {p.savedUser === undefined && <div class="title-hint">{t("title.createAccountHint")}</div>}
        </div>
      </Scaled>
      <div class="title-footer">
        <span />
        <button type="button" class="title-link" id="title-version" onClick={p.onAbout}>
          v{p.launcherVersion}
        </button>
      </div>
    </div>
  );
}
