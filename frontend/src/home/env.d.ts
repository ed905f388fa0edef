// Build settings that the build writes into the page.
interface ImportMetaEnv {
  readonly VITE_UPSTREAM_URL?: string;
}
interface ImportMeta {
  readonly env: ImportMetaEnv;
}
