import { defineConfig } from "vite";

// The component page that the browser tests drive: the shared components on a page of their own,
// built beside the launcher's pages (never embedded in the program).
export default defineConfig({
  root: import.meta.dirname,
  base: "./",
  logLevel: "warn",
  build: {
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: { input: { harness: `${import.meta.dirname}/harness.html` } },
  },
});
