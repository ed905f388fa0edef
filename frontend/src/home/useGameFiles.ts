// The game files of the build the title screen shows: their state, from the launcher's answer to
// the preparation and from its cache events.
import { useReducer } from "preact/hooks";
import { errorText, invoke, useLatestState, type CacheProgress, type GameFilesDone, type Version } from "../shared";
import { gameFilesReducer, initialGameFiles } from "./logic";

export type GameFilesFlow = ReturnType<typeof useGameFiles>;

// `live`: whether the page is still shown; an answer that arrives after it has gone changes nothing.
export function useGameFiles(live: { readonly current: boolean }) {
  const [files, dispatch] = useReducer(gameFilesReducer, initialGameFiles);
  const [build, setBuild, buildRef] = useLatestState<string | undefined>(undefined);

  const prepare = (uuid: string | undefined = buildRef.current) => {
    if (!uuid) return;
    dispatch({ type: "prepare" });
    invoke("prepare_game_files", { uuid }).then(
      (ready) => live.current && dispatch({ type: "prepared", ready: ready === true }),
      (e) => live.current && dispatch({ type: "prepareFailed", error: errorText(e) }),
    );
  };

  // The build to show, among those the launcher knows. A build it does not know has no files to
  // get: no download that can only fail.
  const show = (uuid: string, known: readonly Version[]) => {
    setBuild(uuid);
    if (uuid && !known.some((v) => v.uuid === uuid)) dispatch({ type: "unavailable" });
    else prepare(uuid);
  };

  const onProgress = (payload: CacheProgress) => dispatch({ type: "progress", payload, build: buildRef.current });
  const onDone = (payload: GameFilesDone) => dispatch({ type: "done", payload, build: buildRef.current });

  return { files, build, prepare, show, onProgress, onDone };
}
