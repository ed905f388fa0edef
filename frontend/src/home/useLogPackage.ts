// The log package: the launcher collects its logs into one file and the page tells where it is.
import { errorText, invoke, t, type LoadingTasks, type Notices } from "../shared";

export function useLogPackage(notices: Notices, tasks: LoadingTasks) {
  return async () => {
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
}
