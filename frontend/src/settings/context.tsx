// What the settings page hands to every section and card: notices, loading reasons and its one
// confirmation dialog.
import { createContext } from "preact";
import { useContext } from "preact/hooks";

export interface SettingsContextValue {
  alertSuccess(text: string): void;
  alertInfo(text: string): void;
  alertError(text: string): void;
  alertWarning(text: string): void;
  startLoading(id: string, text?: string): void;
  stopLoading(id: string): void;
  showConfirmationModal(message: string, confirmText: string, confirmVariant: string, callback: () => unknown, title?: string): void;
}

export const SettingsContext = createContext<SettingsContextValue | null>(null);

export function useSettings(): SettingsContextValue {
  const value = useContext(SettingsContext);
  if (!value) throw new Error("a settings section is used outside the settings page");
  return value;
}
