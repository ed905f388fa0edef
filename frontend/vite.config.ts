import { defineConfig } from "vite";
import { dropUnusedFrameworkRules } from "./tools/unused-css";

// The pages are served by the launcher from its embedded copy of this build, at the root of its
// own scheme; every file the build writes is embedded.
export default defineConfig({
  base: "/",
  css: { postcss: { plugins: [dropUnusedFrameworkRules(import.meta.dirname)] } },
  build: {
    // The view's engine is Chromium 102: the minifier must not write newer syntax (range media
    // queries) into the sheets.
    cssTarget: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { index: "index.html", settings: "settings.html" },
    },
  },
});
