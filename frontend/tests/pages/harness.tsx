// A page of the shared components, laid out like the title screen, that the browser tests drive
// through window.harness and real clicks. It talks to the launcher bridge like the real pages.
import { useEffect, useState } from "preact/hooks";
import "../../src/shared/styles";
import {
  AlertToasts,
  applySettings,
  formatBytes,
  IconButton,
  images,
  invoke,
  LoadingOverlay,
  makeAlert,
  Markdown,
  mountPage,
  startSeasonalEffects,
  t,
  useConfirmDialog,
  useLoadingTasks,
  useNotices,
  type OpenConfirm,
} from "../../src/shared";

interface Harness {
  notice(kind: "error" | "warning" | "info" | "success", text: string): void;
  noticeWithLink(text: string, link: string): void;
  confirm: OpenConfirm;
  start(id: string, text?: string): void;
  stop(id: string): void;
  markdown(text: string): void;
  seasonal(isoDate: string): void;
}

declare global {
  interface Window {
    harness?: Harness;
  }
}

function Page() {
  const notices = useNotices();
  const loading = useLoadingTasks("replace", [{ id: "init" }]);
  const [dialog, openConfirm] = useConfirmDialog();
  const [markdown, setMarkdown] = useState("");
  const [ready, setReady] = useState(false);

  useEffect(() => {
    window.harness = {
      notice: (kind, text) => notices[kind](text),
      noticeWithLink: (text, link) => notices.push(makeAlert("primary", text, { link })),
      confirm: openConfirm,
      start: loading.start,
      stop: loading.stop,
      markdown: setMarkdown,
      seasonal: (iso) => startSeasonalEffects(new Date(iso)),
    };
    (async () => {
      try {
        const config = await invoke("get_config");
        applySettings(config);
      } catch (e) {
        notices.error(t("alert.initError", { error: String(e) }));
      }
      loading.stop("init");
      setReady(true);
      document.body.dataset.started = "true";
    })();
  }, []);

  return (
    <>
      <div class="background-image base-background" />
      {ready && (
        <div class="title-screen" id="title-screen">
          <div class="logo-box">
            {images.logos.map((l) => (
              <img key={l.theme} class="title-logo theme-logo" data-theme={l.theme} src={l.src} alt={l.theme === "tervane" ? t("home.logoAlt") : "Halvest Logo"} />
            ))}
          </div>
          <div class="title-subtitle">{t("title.subtitle")}</div>
          <div class="title-panel">
            <div class="title-status online">
              <span class="status-dot" />
              <span>{t("title.online", { count: 42 })}</span>
              <span class="build-pill">v1.4</span>
            </div>
            <div class="title-files">
              <div class="files-progress">
                <div class="files-progress-fill" style={{ width: "40%" }} />
              </div>
              <span>{t("title.filesDownloading", { percent: 40, done: formatBytes(1610612736), total: formatBytes(4026531840) })}</span>
              <span class="files-hint">{t("title.filesHint")}</span>
            </div>
            <div class="title-welcome">{t("title.welcomeBack", { username: "ada" })}</div>
            <button type="button" class="title-button title-button-primary" id="play">
              <i class="fa-solid fa-play" /> {t("title.play")}
            </button>
            <div class="title-menu">
              <button type="button" class="title-button" id="settings">
                <i class="fa-solid fa-gear" /> {t("title.settings")}
              </button>
              <div class="d-flex">
                <IconButton icon="arrow-left" iconLeft text={t("settings2.back")} className="me-2" />
                <IconButton icon="check" variant="success" text={t("settings2.apply")} className="ms-auto" />
              </div>
              <div class="text-end" id="end-text">{t("settings2.sidebarHint")}</div>
            </div>
            <div class="title-hint">{t("title.createAccountHint")}</div>
          </div>
          <Markdown className="mt-3" text={markdown} />
        </div>
      )}
      <IconButton id="ask" className="position-fixed bottom-0 start-0 m-2" icon="circle-question" iconLeft text={t("confirm.title")} onClick={() => void openConfirm(t("login.noEmailDisclaimer"), t("login.understand"), "warning", undefined, t("login.note"))} />
      <LoadingOverlay tasks={loading.tasks} />
      <AlertToasts alerts={notices.alerts} />
      {dialog}
    </>
  );
}

mountPage(<Page />);
