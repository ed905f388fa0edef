import { useLayoutEffect, useState } from "preact/hooks";
import "./shared/styles";
import { appWindow, errorText, invoke, log } from "./bridge";
import { applyTheme, computeTheme, mountPage, setLanguage, type ThemeConfig } from "./shared";

type Loaded = { state: "loading" } | { state: "ready"; config: unknown } | { state: "failed"; error: string };

function ConfigList({ value }: { value: unknown }) {
  if (value === null || typeof value !== "object") return <code>{JSON.stringify(value)}</code>;
  return (
    <ul>
      {Object.entries(value as Record<string, unknown>).map(([k, v]) => (
        <li key={k}>
          <strong>{k}</strong>: {v !== null && typeof v === "object" ? <ConfigList value={v} /> : <code>{JSON.stringify(v)}</code>}
        </li>
      ))}
    </ul>
  );
}

function Home() {
  const [reloadError, setReloadError] = useState<string | null>(null);
  const [config, setConfig] = useState<Loaded>({ state: "loading" });

  // A layout effect runs right after the first render; a plain effect waits for an animation frame,
  // which a hidden window does not get (the window is hidden until this sequence shows it).
  useLayoutEffect(() => {
    (async () => {
      // The window is shown at the end of start-up, also when a step of it failed.
      performance.mark("home:start");
      try {
        await invoke<boolean>("reload_state");
      } catch (e) {
        const text = errorText(e);
        setReloadError(text);
        void log("error", `Failed to load the launcher state: ${text}`);
      }
      performance.mark("home:reloaded");
      try {
        const loaded = await invoke<ThemeConfig & { launcher?: { language?: string } }>("get_config");
        setLanguage(loaded?.launcher?.language);
        applyTheme(computeTheme(loaded));
        setConfig({ state: "ready", config: loaded });
      } catch (e) {
        setConfig({ state: "failed", error: errorText(e) });
      }
      performance.mark("home:configured");
      await appWindow.show().catch(() => undefined);
      performance.mark("home:shown");
      await appWindow.setFocus().catch(() => undefined);
      document.body.dataset.started = "true";
    })();
  }, []);

  return (
    <main>
      <h1>Tervane Launcher</h1>
      {reloadError !== null && (
        <p class="alert alert-danger" id="reload-error">
          Failed to load the launcher state: {reloadError}
        </p>
      )}
      <section id="config">
        <h2>Settings</h2>
        {config.state === "loading" && <p>Loading…</p>}
        {config.state === "failed" && <p class="alert alert-danger" id="config-error">{config.error}</p>}
        {config.state === "ready" && <ConfigList value={config.config} />}
      </section>
    </main>
  );
}

mountPage(<Home />);
