// The launch: the launcher prepares it (and may ask the page to wait), the window steps aside
// unless the settings keep it open, the game runs, and its exit code tells of a crash.
import { useState } from "preact/hooks";
import { currentWindow, errorText, invoke, log, makeAlert, showWindow, sleep, t, type LoadingTasks, type Notices, type Session } from "../shared";
import { crashCodeHex, isPrerelease, launchDelayMs } from "./logic";
import type { LauncherDetails } from "./useLauncherDetails";

export function useLaunch({ notices, tasks, launcher, collectLogs, session }: {
  notices: Notices;
  tasks: LoadingTasks;
  launcher: LauncherDetails;
  collectLogs: () => Promise<void>;
  // The session the play flow signed in with; the launch has used it once it is prepared.
  session: { current: Session | undefined };
}) {
  // The title screen's subtitle, which thanks the player after a game.
  const [tagline, setTagline] = useState<string | undefined>();

  const launch = async (serverUuid: string, versionUuid: string, sessionToken: string | undefined) => {
    tasks.start("launch");
    try {
      const delay = launchDelayMs(await invoke("prep_launch", { serverUuid, versionUuid, sessionToken: sessionToken ?? null }));
      if (delay > 0) await sleep(delay);
      tasks.stop("launch");
      session.current = undefined;
      if (launcher.settings.current?.launcher?.launch_behavior !== "stay_open") await currentWindow.hide();
      const code = Number(await invoke("do_launch", { sessionToken: sessionToken ?? null }));
      setTagline(t("home.thanks"));
      if (code !== 0) {
        const hex = crashCodeHex(code);
        log("error", `Game crashed with exit code 0x${hex}`).catch(() => undefined);
        const action = isPrerelease(launcher.versionRef.current)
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

  return { tagline, launch };
}
