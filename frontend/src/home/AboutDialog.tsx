// About the launcher: versions, credits, the log collection and the project's addresses.
import { useLayoutEffect, useState } from "preact/hooks";
import { getPlatform, getQxrunnerVersion, getTervaneInfo, getWebplayerDllVersion, IconButton, images, Modal, openExternal, t } from "../shared";

// The launcher's source code page: the build names it (VITE_UPSTREAM_URL, from the build setting
// TERVANE_UPSTREAM_URL); without one the button is left out.
const UPSTREAM_URL: string | undefined = import.meta.env.VITE_UPSTREAM_URL || undefined;

interface AboutFacts {
  platform?: string;
  qxrunner?: string;
  webplayer?: string;
  website?: string;
}

export function AboutDialog({ show, onHide, appName, launcherVersion, onCollectLogs }: {
  show: boolean;
  onHide: () => void;
  appName: string;
  launcherVersion: string;
  onCollectLogs: () => void;
}) {
  const [facts, setFacts] = useState<AboutFacts>({});
  useLayoutEffect(() => {
    if (!show) return;
    let live = true;
    const keep = (key: keyof AboutFacts) => (value: unknown) => live && setFacts((f) => ({ ...f, [key]: value ? String(value) : undefined }));
    const ignore = () => undefined;
    getPlatform().then(keep("platform"), ignore);
    getQxrunnerVersion().then(keep("qxrunner"), ignore);
    getWebplayerDllVersion().then(keep("webplayer"), ignore);
    getTervaneInfo().then((info) => keep("website")(info?.website_url), ignore);
    return () => { live = false; };
  }, [show]);
  const version = t("about.version", { version: launcherVersion }) + (facts.platform ? ` (${facts.platform})` : "");
  return (
    <Modal
      show={show}
      onHide={onHide}
      title={t("about.title", { name: appName })}
      className="about-dialog"
      footer={
        <>
          {facts.website && (
            <IconButton variant="primary" icon="globe" className="btn-lg about-website" tooltip={t("about.website")} onClick={() => openExternal(facts.website!)} />
          )}
          {UPSTREAM_URL && <IconButton variant="primary" icon="github" iconStyle="brands" className="about-upstream" tooltip={t("about.upstream")} onClick={() => openExternal(UPSTREAM_URL)} />}
          <IconButton variant="primary" className="ms-auto about-close" text={t("about.close")} onClick={onHide} />
        </>
      }
    >
      <div class="d-flex align-items-center gap-3">
        <img src={images.icon128} width={72} height={72} alt="" />
        <p class="mb-0 about-versions">
          {version}
          <br />
          {t("about.qxrunner", { version: facts.qxrunner ?? t("about.unknown") })}
          <br />
          {t("about.webplayer", { version: facts.webplayer ?? t("about.unknown") })}
        </p>
      </div>
      <p class="mt-3">
        {t("about.tervane")}
        <br />
        {t("about.basedOn")}
      </p>
      <hr />
      <p>
        {t("about.logsNote")}
        <br />
        {t("about.logsNote2")}
      </p>
      <IconButton variant="warning" icon="file-archive" iconLeft className="about-logs" text={t("alert.collectLogs")} onClick={onCollectLogs} />
    </Modal>
  );
}
