// The notices (toasts) and loading reasons a page keeps, and the hooks that keep them.
import { useCallback, useMemo, useState } from "preact/hooks";
import { log } from "./commands";

export interface AlertAction {
  func: () => void;
  text: string;
  variant?: string;
  icon: string;
}

export interface AlertToast {
  variant: string;
  text: string;
  id: number;
  link?: string;
  linkVariant?: string;
  action?: AlertAction;
}

export function makeAlert(variant: string, text: string, extra: Pick<AlertToast, "link" | "linkVariant" | "action"> = {}): AlertToast {
  return { variant, text, id: Math.floor(Math.random() * 1_000_000), ...extra };
}

// The launcher's alert variants as notice variants; other names pass through.
export function noticeVariant(launcherVariant: string): string {
  switch (launcherVariant) {
    case "info": return "primary";
    case "error": return "danger";
    case "warning": return "warning";
    case "success": return "success";
    default: return launcherVariant;
  }
}

export interface Notices {
  alerts: AlertToast[];
  // Adds a notice as it is, without logging it (the launcher's own alerts are logged already).
  push(alert: AlertToast): void;
  error(text: string): void;
  warning(text: string): void;
  info(text: string): void;
  success(text: string): void;
}

// A page's notices, newest first. A closed notice stays in the list; the toast stack hides it.
export function useNotices(): Notices {
  const [alerts, setAlerts] = useState<AlertToast[]>([]);
  const push = useCallback((alert: AlertToast) => setAlerts((list) => [alert, ...list]), []);
  const kinds = useMemo(() => {
    const kind = (level: "error" | "warn" | "info", variant: string) => (text: string) => {
      // The log keeps the words, not the marks that order them on the screen.
      log(level, text.replace(/[\u2066-\u2069]/g, "")).catch(() => undefined);
      push(makeAlert(variant, text));
    };
    return { error: kind("error", "danger"), warning: kind("warn", "warning"), info: kind("info", "primary"), success: kind("info", "success") };
  }, [push]);
  return { alerts, push, ...kinds };
}

export interface LoadingTask {
  id: string;
  text?: string;
}

export interface LoadingTasks {
  tasks: LoadingTask[];
  start(id: string, text?: string): void;
  stop(id: string): void;
}

// "replace": starting a running id replaces its text and moves it to the end (the home page);
// "keep": starting a running id changes nothing (the settings page).
export function useLoadingTasks(mode: "replace" | "keep" = "replace", initial: LoadingTask[] = []): LoadingTasks {
  const [tasks, setTasks] = useState<LoadingTask[]>(initial);
  const start = useCallback(
    (id: string, text?: string) =>
      setTasks((list) => {
        if (mode === "keep") return list.some((t) => t.id === id) ? list : [...list, { id, text }];
        return [...list.filter((t) => t.id !== id), { id, text }];
      }),
    [mode],
  );
  const stop = useCallback((id: string) => setTasks((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list)), []);
  return { tasks, start, stop };
}
