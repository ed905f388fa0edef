// Build settings that the build writes into the page.
interface ImportMetaEnv {
  readonly VITE_UPSTREAM_URL?: string;
  readonly VITE_TERVANE_DISCORD_INVITE?: string;
}
interface ImportMeta {
  readonly env: ImportMetaEnv;
}
