import { defineConfig, type Plugin } from "vite";
import { dropUnusedFrameworkRules } from "./tools/unused-css";

// The engine that shows the pages: the launcher's web view (Qt WebEngine 6.4, whose engine is
// Chromium 102). Scripts and styles are written for it, so the minifier keeps forms it reads
// (a media query's min-width rather than the range form it would drop as "not all").
export const ENGINE_TARGET = "chrome102";

// One loaded page serves both routes, so the settings address's file is the home page's, written
// again under its name: a direct load or a reload of /settings gets the same document.
function settingsPage(): Plugin {
  return {
    name: "tervane-settings-page",
    apply: "build",
    enforce: "post",
    generateBundle(_, bundle) {
      const home = bundle["index.html"];
      if (home?.type !== "asset") return this.error("the build wrote no index.html");
      this.emitFile({ type: "asset", fileName: "settings.html", source: home.source });
    },
  };
}

// The pages are served by the launcher from its embedded copy of this build, at the root of its
// own scheme; every file the build writes is embedded.
export default defineConfig({
  base: "/",
  css: { postcss: { plugins: [dropUnusedFrameworkRules(import.meta.dirname)] } },
  plugins: [settingsPage()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: ENGINE_TARGET,
    cssTarget: ENGINE_TARGET,
    modulePreload: { polyfill: false },
    rollupOptions: {
      // the entry keeps the name of the module both routes load, and with it its files' names
      input: { app: "index.html" },
    },
  },
});
