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

// A piece of text set apart from the text around it for the direction of its letters: a size, a
// version, an error text or an address inside Hebrew reads in its own order, and its neutral
// characters (dots, brackets, question marks) stay where it put them. The direction is the one of
// its first letter, left to right when it has none ("?.??").
export function isolate(text: string): string {
  return `\u2068${text}\u2069`;
}

// The text of a key in the current language, else in English, else the key itself. With values,
// each {name} whose name is among them is filled in; other placeholders stay as they are. In a
// right-to-left language each filled-in value is isolated together with the Latin letters and
// digits written against its placeholder ("v{version}", "0x{code}", "{percent}%").
export function translate(key: TextKey | string, values?: TextValues): string {
  const table = tables[current];
  const text = (Object.hasOwn(table, key) ? table[key] : Object.hasOwn(en, key) ? (en as Record<string, string>)[key] : key);
  if (!values) return text;
  if (!rtlLanguages.includes(current))
    return text.replace(/\{(\w+)\}/g, (whole, name: string) => (Object.hasOwn(values, name) ? String(values[name]) : whole));
  return text.replace(/([A-Za-z0-9]*)\{(\w+)\}(%?)/g, (whole, before: string, name: string, after: string) =>
    Object.hasOwn(values, name) ? isolate(before + String(values[name]) + after) : whole,
  );
}

export const t = translate;
