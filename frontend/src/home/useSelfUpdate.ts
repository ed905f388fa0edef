// Launcher updates: the check offers a newer version, and where the launcher can update itself,
// the download and the install (only a download in a debug build) after a confirmation.
import { errorText, invoke, isDebugMode, log, makeAlert, t, type LoadingTasks, type Notices, type OpenConfirm, type UpdateInfo, type UpdateMetadata } from "../shared";
import { updateFigures, updateProgress, type UpdateProgress } from "./logic";
import { PendingUpdate } from "./updater";

export function useSelfUpdate({ notices, tasks, openConfirm }: { notices: Notices; tasks: LoadingTasks; openConfirm: OpenConfirm }) {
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

  return { checkForUpdate };
}
