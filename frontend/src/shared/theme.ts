import { setLanguage } from "./texts";

// Theme choice and the seasonal periods. The date is read once, when the scripts load, so a
// launcher left running across a period's end keeps what it showed.

export type ThemeName = "tervane" | "dark" | "halloween" | "light";

export const loadDate: Date = new Date();

export function isHalloween(date: Date = loadDate): boolean {
  const year = date.getFullYear();
  return date >= new Date(year, 9, 20) && date <= new Date(year, 10, 1);
}

export function isChristmas(date: Date = loadDate): boolean {
  const year = date.getFullYear();
  return date >= new Date(year, 11, 21) && date <= new Date(year, 11, 31);
}

export interface ThemeConfig {
  launcher?: { theme?: string | null; enable_easter_eggs?: boolean | null } | null;
}

export function computeTheme(config: ThemeConfig | null | undefined, date: Date = loadDate): string {
  const launcher = config?.launcher;
  if (launcher?.enable_easter_eggs === true && isHalloween(date)) return "halloween";
  if (launcher?.theme === undefined || launcher?.theme === null || launcher.theme === "tervane") return "tervane";
  return "dark";
}

export function applyTheme(theme: string): void {
  const root = document.documentElement;
  root.setAttribute("data-hv-theme", theme);
  root.setAttribute("data-bs-theme", theme === "light" ? "light" : "dark");
}

// What each page does every time it reads the settings: the language first, then the theme.
export function applySettings(config: (ThemeConfig & { launcher?: { language?: string | null } | null }) | null | undefined): void {
  setLanguage(config?.launcher?.language);
  applyTheme(computeTheme(config));
}
