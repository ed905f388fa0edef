import { defineConfig } from "vite";
import { dropUnusedFrameworkRules } from "./tools/unused-css";

// The engine that shows the pages: the launcher's web view (Qt WebEngine 6.4, whose engine is
// Chromium 102). Scripts and styles are written for it, so the minifier keeps forms it reads
// (a media query's min-width rather than the range form it would drop as "not all").
export const ENGINE_TARGET = "chrome102";

// The pages are served by the launcher from its embedded copy of this build, at the root of its
// own scheme; every file the build writes is embedded.
export default defineConfig({
  base: "/",
  css: { postcss: { plugins: [dropUnusedFrameworkRules(import.meta.dirname)] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: ENGINE_TARGET,
    cssTarget: ENGINE_TARGET,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { index: "index.html", settings: "settings.html" },
    },
  },
});
