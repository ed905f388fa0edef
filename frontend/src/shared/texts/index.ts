import { en, type TextKey } from "./en";
import { he } from "./he";

export type { TextKey };

export const tables: Record<string, Record<string, string>> = { en, he };

export interface Language {
  key: string;
  label: string;
  ready: boolean;
}

// The labels stay in their own language whatever the current one is.
export const languages: readonly Language[] = [
  { key: "en", label: "English", ready: true },
  { key: "he", label: "עברית", ready: true },
];

export const rtlLanguages: readonly string[] = ["he"];

let current = "en";

export function currentLanguage(): string {
  return current;
}

// Unknown or missing names fall back to English; the document follows so that the style sheet's
// right-to-left rules apply.
export function setLanguage(language?: string | null): void {
  current = language && Object.hasOwn(tables, language) ? language : "en";
  if (typeof document !== "undefined" && document.documentElement) {
    document.documentElement.setAttribute("lang", current);
    document.documentElement.setAttribute("dir", rtlLanguages.includes(current) ? "rtl" : "ltr");
  }
}

export type TextValues = Record<string, unknown>;

// The text of a key in the current language, else in English, else the key itself. With values,
// each {name} whose name is among them is filled in; other placeholders stay as they are.
export function translate(key: TextKey | string, values?: TextValues): string {
  const table = tables[current];
  const text = (Object.hasOwn(table, key) ? table[key] : Object.hasOwn(en, key) ? (en as Record<string, string>)[key] : key);
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (Object.hasOwn(values, name) ? String(values[name]) : whole));
}

export const t = translate;
