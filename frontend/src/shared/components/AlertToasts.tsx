import { useLayoutEffect, useState } from "preact/hooks";
import { useCustomTitlebar } from "../commands";
import { openExternal } from "../markdown";
import type { AlertToast } from "../notices";
import { alertTitle, hostOf } from "../util";
import { IconButton } from "./IconButton";

const SUCCESS_HIDE_MS = 5000;

// Layout effects throughout: they run right after rendering, also while the window is hidden
// and gets no animation frames.
function Toast({ alert, onClose }: { alert: AlertToast; onClose: () => void }) {
  useLayoutEffect(() => {
    if (alert.variant !== "success") return;
    const timer = setTimeout(onClose, SUCCESS_HIDE_MS);
    return () => clearTimeout(timer);
  }, [alert]);
  const v = alert.variant;
  return (
    <div class={`toast show alert-toast bg-${v} border border-${v}`} role="alert" aria-live="assertive" aria-atomic="true" data-variant={v}>
      <div class="toast-header">
        <strong class="me-auto">{alertTitle(v)}</strong>
        <button type="button" class="btn-close" aria-label="Close" onClick={onClose} />
      </div>
      <div class={`toast-body rounded-bottom glow ${v}`}>
        <div class="alert-text">
          {/* A notice in another direction than the page's (the launcher's own, in English) keeps its order. */}
          <bdi>{alert.text}</bdi>
        </div>
        {alert.action && (
          <IconButton className="w-100 mt-2" variant={alert.action.variant ?? "primary"} icon={alert.action.icon} text={alert.action.text} onClick={() => alert.action!.func()} />
        )}
        {alert.link && (
          <IconButton
            className="w-100 mt-2"
            variant={alert.linkVariant ?? "primary"}
            icon="arrow-up-right-from-square"
            text={hostOf(alert.link) ?? alert.link}
            tooltip={alert.link}
            onClick={() => openExternal(alert.link!)}
          />
        )}
      </div>
    </div>
  );
}

// Object identity keys the toasts: two notices of the same text (or the same random id) are two.
const keys = new WeakMap<AlertToast, number>();
let nextKey = 1;
const keyOf = (a: AlertToast) => {
  let k = keys.get(a);
  if (k === undefined) keys.set(a, (k = nextKey++));
  return k;
};

export function AlertToasts({ alerts }: { alerts: AlertToast[] }) {
  const [closed, setClosed] = useState<ReadonlySet<AlertToast>>(new Set());
  const [belowTitleBar, setBelowTitleBar] = useState(false);
  useLayoutEffect(() => {
    let live = true;
    useCustomTitlebar().then((on) => live && setBelowTitleBar(on === true), () => undefined);
    return () => { live = false; };
  }, []);
  return (
    <div class="toast-container alert-toasts position-fixed end-0 p-3 d-flex flex-column align-items-end" style={{ top: belowTitleBar ? "32px" : "0" }}>
      {alerts.map((a) =>
        closed.has(a) ? null : <Toast key={keyOf(a)} alert={a} onClose={() => setClosed((s) => new Set(s).add(a))} />,
      )}
    </div>
  );
}
