// Build settings that the build tool puts into the scripts.
interface ImportMeta {
  readonly env: Record<string, string | undefined>;
}
