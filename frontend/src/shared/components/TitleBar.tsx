import type { ComponentChildren } from "preact";
import { useLayoutEffect, useState } from "preact/hooks";
import { app, currentWindow, useCustomTitlebar } from "../commands";
import { Icon } from "./Icon";

// The launcher's own window frame, shown only when the launcher asks for it (it never does).
// Layout effects throughout: they run right after rendering, also while the window is hidden
// and gets no animation frames.
export function TitleBar() {
  const [shown, setShown] = useState(false);
  const [name, setName] = useState("");
  useLayoutEffect(() => {
    let live = true;
    app.name().then((n) => live && setName(String(n ?? "")), () => undefined);
    useCustomTitlebar().then((on) => live && setShown(on === true), () => undefined);
    return () => { live = false; };
  }, []);
  if (!shown) return null;
  const ignore = () => undefined;
  const toggleMaximize = async () => {
    try {
      if (await currentWindow.isMaximized()) await currentWindow.unmaximize();
      else await currentWindow.maximize();
    } catch {
      // the window stays as it is
    }
  };
  return (
    <div class="titlebar" id="titlebar">
      <div class="titlebar-drag" onMouseDown={(e) => e.button === 0 && currentWindow.startDragging().catch(ignore)}>
        {name}
      </div>
      <div class="titlebar-buttons">
        <button type="button" class="titlebar-button" title="Minimize" onClick={() => currentWindow.minimize().catch(ignore)}>
          <Icon name="window-minimize" />
        </button>
        <button type="button" class="titlebar-button" title="Maximize" onClick={toggleMaximize}>
          <Icon name="window-maximize" />
        </button>
        <button type="button" class="titlebar-button" title="Close" onClick={() => currentWindow.close().catch(ignore)}>
          <Icon name="x" />
        </button>
      </div>
    </div>
  );
}

// The root layout both pages sit in: the title bar before the page.
export function RootLayout({ children }: { children?: ComponentChildren }) {
  return (
    <>
      <TitleBar />
      {children}
    </>
  );
}
