// The base background and one full-window layer per server; a layer shows only for the selected
// server and only once its picture has loaded, fading in and out.
import { backgroundStyle } from "../shared";

export interface BackgroundLayer {
  uuid: string;
  url: string;
}

export function ServerBackgrounds({ layers, selected, loaded }: { layers: readonly BackgroundLayer[]; selected?: string; loaded: ReadonlySet<string> }) {
  return (
    <>
      <div class="background-image base-background" />
      {layers.map((l) => (
        <div
          key={l.uuid}
          class={l.uuid === selected && loaded.has(l.url) ? "background-image server-background" : "background-image server-background hidden"}
          data-server={l.uuid}
          style={backgroundStyle(l.url)}
        />
      ))}
    </>
  );
}
