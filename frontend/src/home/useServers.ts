// The servers the launcher knows, which of them is the official one, and the selected one with
// the version picker that follows it.
import { useState } from "preact/hooks";
import { errorText, invoke, useLatestState, type FlatServer } from "../shared";
import type { PickerOptions } from "./VersionPicker";

export type Servers = ReturnType<typeof useServers>;

// `live`: whether the page is still shown; an answer that arrives after it has gone changes nothing.
export function useServers(live: { readonly current: boolean }) {
  const [servers, setServers, serversRef] = useLatestState<FlatServer[]>([]);
  const [official, setOfficial, officialRef] = useLatestState<string | undefined>(undefined);
  const [selected, setSelected, selectedRef] = useLatestState<string | undefined>(undefined);
  const [pickerShown, setPickerShown] = useState(false);
  const [picker, setPicker] = useState<PickerOptions>({ loading: false, offered: [] });

  // The version picker follows the selected server: each change asks for that server's builds.
  const select = (uuid: string) => {
    if (selectedRef.current === uuid) return;
    setSelected(uuid);
    setPicker({ server: uuid, loading: true, offered: [] });
    invoke("get_versions_for_server", { uuid }).then(
      (list) => live.current && selectedRef.current === uuid && setPicker({ server: uuid, loading: false, offered: list }),
      (e) => {
        console.log("Failed to fetch available versions: " + errorText(e));
        if (live.current && selectedRef.current === uuid) setPicker({ server: uuid, loading: false, offered: [] });
      },
    );
  };

  // Shows the picker with the builds a server offers, for the user to choose one.
  const offerVersions = (server: string, offered: string[]) => {
    setPicker({ server, loading: false, offered });
    setPickerShown(true);
  };

  return { servers, setServers, serversRef, official, setOfficial, officialRef, selected, selectedRef, select, picker, pickerShown, setPickerShown, offerVersions };
}
