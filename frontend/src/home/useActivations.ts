// Link activations: a link that shows or launches the official server plays on it, once for each
// activation the launcher holds.
import { errorText, invoke, type ProtocolActivation } from "../shared";
import type { PlayFlow } from "./usePlayFlow";
import type { Servers } from "./useServers";

export function useActivations(servers: Servers, play: PlayFlow) {
  return async () => {
    let list: ProtocolActivation[];
    try {
      list = await invoke("take_pending_activations");
    } catch (e) {
      console.log("Failed to take pending activations: " + errorText(e));
      return;
    }
    for (const activation of list) {
      if (activation?.type !== "show_existing_server" && activation?.type !== "launch_server") continue;
      const uuid = servers.officialRef.current;
      if (!uuid || activation.payload !== uuid) continue;
      await play.playOn(uuid);
    }
  };
}
