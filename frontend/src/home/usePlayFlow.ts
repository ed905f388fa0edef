// Play on a server: its session (sign-in first where there is none), the build to play (the
// version picker where the server offers several), then the launch. Play and sign-in work on the
// official server only; a link activation plays on it too.
import { useRef, useState } from "preact/hooks";
import { errorText, invoke, t, type FlatServer, type LoadingTasks, type Notices, type Session } from "../shared";
import { useLaunch } from "./useLaunch";
import type { LauncherDetails } from "./useLauncherDetails";
import type { Servers } from "./useServers";

export type PlayFlow = ReturnType<typeof usePlayFlow>;

export function usePlayFlow({ notices, tasks, servers, launcher, collectLogs }: {
  notices: Notices;
  tasks: LoadingTasks;
  servers: Servers;
  launcher: LauncherDetails;
  collectLogs: () => Promise<void>;
}) {
  // The title screen shows the connection while a play is under way.
  const [connecting, setConnecting] = useState(false);
  // Who the title screen welcomes back: the official server's remembered user.
  const [savedUser, setSavedUser] = useState<string | undefined>();
  const session = useRef<Session | undefined>(undefined);
  const { tagline, launch } = useLaunch({ notices, tasks, launcher, collectLogs, session });

  const stopPlay = (task?: string) => {
    if (task) tasks.stop(task);
    setConnecting(false);
  };

  const playFlow = async (serverUuid: string, version?: string) => {
    const server = servers.serversRef.current.find((s) => s.uuid === serverUuid);
    if (!server) {
      notices.error(t("alert.serverNotFound"));
      return stopPlay();
    }
    let chosen = version ?? server.version ?? undefined;
    if (server.endpoint) {
      tasks.start("configure_endpoint");
      if (!session.current) {
        try {
          session.current = await invoke("get_session", { serverUuid });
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
          servers.offerVersions(serverUuid, offered);
          return stopPlay("configure_endpoint");
        }
      }
      notices.success(t("alert.loggedInAs", { username: session.current?.username ?? "" }));
    }
    if (!chosen) {
      notices.error(t("alert.noVersion"));
      return stopPlay("configure_endpoint");
    }
    setConnecting(false);
    void launch(serverUuid, chosen, session.current?.session_token);
    tasks.stop("configure_endpoint");
  };

  // The server becomes the selected one, and the title screen shows the connection.
  const begin = (uuid: string) => {
    servers.select(uuid);
    setConnecting(true);
  };

  const playOn = (uuid: string) => {
    begin(uuid);
    return playFlow(uuid);
  };

  const onPlay = () => {
    const uuid = servers.officialRef.current;
    if (uuid) void playOn(uuid);
  };

  const onSignIn = async (username: string, password: string, remember: boolean) => {
    const serverUuid = servers.officialRef.current;
    if (!serverUuid) return;
    begin(serverUuid);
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
    if (remember && serverUuid === servers.officialRef.current) setSavedUser(username);
    await playFlow(serverUuid);
  };

  const onLogout = async () => {
    const serverUuid = servers.officialRef.current;
    if (serverUuid) await invoke("do_logout", { serverUuid }).catch((e) => console.log("Logout failed: " + errorText(e)));
    setSavedUser(undefined);
    session.current = undefined;
  };

  // The build chosen in the version picker is kept as the selected server's, then played.
  const onPickerSelect = async (version: string) => {
    servers.setPickerShown(false);
    const uuid = servers.selectedRef.current;
    if (!uuid) return;
    const entry = servers.serversRef.current.find((s) => s.uuid === uuid);
    if (entry) {
      const updated: FlatServer = { ...entry, uuid, version, trusted: false };
      try {
        await invoke("update_server", { serverEntry: updated });
        servers.setServers(servers.serversRef.current.map((s) => (s.uuid === uuid ? updated : s)));
      } catch (e) {
        console.log("Failed to set version for server: " + errorText(e));
        notices.error(t("alert.updateServerFailed", { error: errorText(e) }));
      }
    }
    setConnecting(true);
    await playFlow(uuid, version);
  };

  return { connecting, savedUser, setSavedUser, tagline, playOn, onPlay, onSignIn, onLogout, onPickerSelect };
}
