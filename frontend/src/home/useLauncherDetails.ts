// What start-up learns of the launcher for the screen and the later flows: its name and version,
// its settings and the address of its website.
import { useRef, useState } from "preact/hooks";
import { useLatestState, type Config } from "../shared";

export type LauncherDetails = ReturnType<typeof useLauncherDetails>;

export function useLauncherDetails() {
  const [appName, setAppName] = useState("");
  const [version, setVersion, versionRef] = useLatestState("unknown");
  // As start-up read them; an empty answer reads as no settings.
  const settings = useRef<Partial<Config> | undefined>(undefined);
  const website = useRef<string | undefined>(undefined);
  return { appName, setAppName, version, setVersion, versionRef, settings, website };
}
