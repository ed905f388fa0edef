// Build settings that the build writes into the settings page.
interface ImportMetaEnv {
  readonly VITE_TERVANE_DISCORD_INVITE?: string;
}
