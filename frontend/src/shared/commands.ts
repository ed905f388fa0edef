// Command calls through the launcher's bridge, the calls whose answers are kept for the life of
// the loaded user interface, and the framework operations the shared components use.
import { errorText, invoke, listen, log, op } from "../bridge";
import type { TervaneInfo } from "./records";

export { errorText, invoke, listen, log, op };

// Asks once and keeps the first answer. A failure keeps nothing, so the next call asks again;
// calls made while the first one is still out each ask, and each stores its answer.
export function cachedCall<T>(command: string): (() => Promise<T>) & { reset(): void } {
  let kept: { value: T } | undefined;
  const call = async () => {
    if (kept) return kept.value;
    const value = await invoke<T>(command);
    kept = { value };
    return value;
  };
  return Object.assign(call, { reset: () => { kept = undefined; } });
}

export const getTervaneInfo = cachedCall<TervaneInfo>("get_tervane_info");
export const isDebugMode = cachedCall<boolean>("is_debug_mode");
export const useCustomTitlebar = cachedCall<boolean>("should_use_custom_titlebar");
export const getPlatform = cachedCall<string>("get_platform");
export const getWebplayerDllVersion = cachedCall<string>("get_webplayer_dll_version");
export const getQxrunnerVersion = cachedCall<string>("get_qxrunner_version");

export const app = {
  name: () => op<string>("app|name"),
  version: () => op<string>("app|version"),
};

export const currentWindow = {
  show: () => op<null>("window|show"),
  hide: () => op<null>("window|hide"),
  setFocus: () => op<null>("window|set_focus"),
  close: () => op<null>("window|close"),
  minimize: () => op<null>("window|minimize"),
  maximize: () => op<null>("window|maximize"),
  unmaximize: () => op<null>("window|unmaximize"),
  isMaximized: () => op<boolean>("window|is_maximized"),
  startDragging: () => op<null>("window|start_dragging"),
};

// Web addresses never open inside the launcher's view; the system's browser gets them.
export function openUrl(url: string): Promise<null> {
  return op<null>("opener|open_url", { url });
}

export interface FileDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: { name: string; extensions: string[] }[];
}

// The system's file or folder picker: the chosen path (a list with `multiple`), or null.
export function openFileDialog(options: FileDialogOptions = {}): Promise<string | string[] | null> {
  return op<string | string[] | null>("dialog|open", { ...options });
}
