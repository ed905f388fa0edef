import { defineConfig } from "vite";

// The component page that the browser tests drive: the shared components on a page of their own,
// built beside the launcher's pages (never embedded in the program), for the same engine as
// those (vite.config.ts).
const ENGINE_TARGET = "chrome102";
export default defineConfig({
  root: import.meta.dirname,
  base: "./",
  logLevel: "warn",
  build: {
    emptyOutDir: true,
    target: ENGINE_TARGET,
    cssTarget: ENGINE_TARGET,
    modulePreload: { polyfill: false },
    rollupOptions: { input: { harness: `${import.meta.dirname}/harness.html` } },
  },
});
