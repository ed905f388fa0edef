import { defineConfig } from "vite";

// The pages are served by the launcher from its embedded copy of this build, at the root of its
// own scheme; every file the build writes is embedded.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { index: "index.html", settings: "settings.html" },
    },
  },
});
