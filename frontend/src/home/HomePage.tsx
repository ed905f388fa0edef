// The home page: the title screen of the official server, and behind it the start-up, the game
// files, sign-in, Play and the launch, launcher updates, log packages and link activations, each
// a hook of its own.
import { useRef, useState } from "preact/hooks";
import {
  AlertToasts,
  currentWindow,
  httpsOnly,
  invoke,
  LoadingOverlay,
  navigate,
  openExternal,
  serverBackgroundUrl,
  serverLogoUrl,
  useConfirmDialog,
  useLoadedImages,
  useLoadingTasks,
  useNotices,
} from "../shared";
import { AboutDialog } from "./AboutDialog";
import { downloadTotal } from "./logic";
import { ServerBackgrounds } from "./ServerBackgrounds";
import { TitleScreen } from "./TitleScreen";
import { useActivations } from "./useActivations";
import { useGameFiles } from "./useGameFiles";
import { useLauncherDetails } from "./useLauncherDetails";
import { useLogPackage } from "./useLogPackage";
import { usePlayFlow } from "./usePlayFlow";
import { useSelfUpdate } from "./useSelfUpdate";
import { useServers } from "./useServers";
import { useStartup } from "./useStartup";
import { VersionPicker } from "./VersionPicker";

export function HomePage() {
  const notices = useNotices();
  const tasks = useLoadingTasks("replace", [{ id: "init" }]);
  const [confirmDialog, openConfirm] = useConfirmDialog();
  // Whether the page is still shown; the start-up keeps it.
  const live = useRef(true);
  const launcher = useLauncherDetails();
  const servers = useServers(live);
  const gameFiles = useGameFiles(live);
  const collectLogs = useLogPackage(notices, tasks);
  const play = usePlayFlow({ notices, tasks, servers, launcher, collectLogs });
  const takeActivations = useActivations(servers, play);
  const { checkForUpdate } = useSelfUpdate({ notices, tasks, openConfirm });
  const { started, versions } = useStartup({ live, notices, tasks, launcher, servers, files: gameFiles, play, checkForUpdate, takeActivations });
  const [aboutShown, setAboutShown] = useState(false);

  const officialServer = servers.servers.find((s) => s.uuid === servers.official);
  const endpointServers = servers.servers.filter((s) => s.endpoint);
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
  const buildVersion = versions.find((v) => v.uuid === gameFiles.build);

  return (
    <>
      <ServerBackgrounds layers={layers} selected={servers.selected} loaded={loaded} />
      {started && (
        <TitleScreen
          official={officialServer}
          officialUuid={servers.official}
          logoUrl={officialLogo && loaded.has(officialLogo) ? officialLogo : undefined}
          buildName={buildVersion?.name}
          tagline={play.tagline}
          files={gameFiles.files}
          totalBytes={downloadTotal(buildVersion)}
          savedUser={play.savedUser}
          connecting={play.connecting}
          launcherVersion={launcher.version}
          onRetryFiles={() => gameFiles.prepare()}
          onPlay={play.onPlay}
          onSignIn={(u, p, r) => void play.onSignIn(u, p, r)}
          onLogout={play.onLogout}
          onCreateAccount={() => launcher.website.current && openExternal(`${launcher.website.current}/register/`)}
          onSettings={() => navigate("settings")}
          onExit={() => invoke("quit_app").catch(() => currentWindow.close().catch(() => undefined))}
          onAbout={() => setAboutShown(true)}
        />
      )}
      <LoadingOverlay tasks={tasks.tasks} />
      <AlertToasts alerts={notices.alerts} />
      {confirmDialog}
      <VersionPicker
        show={servers.pickerShown}
        onHide={() => servers.setPickerShown(false)}
        server={servers.servers.find((s) => s.uuid === servers.selected)}
        options={servers.picker}
        versions={versions}
        onSelect={(v) => void play.onPickerSelect(v)}
      />
      <AboutDialog show={aboutShown} onHide={() => setAboutShown(false)} appName={launcher.appName} launcherVersion={launcher.version} onCollectLogs={() => void collectLogs()} />
    </>
  );
}
