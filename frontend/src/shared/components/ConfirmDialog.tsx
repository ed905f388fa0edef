import type { JSX } from "preact";
import { useCallback, useRef, useState } from "preact/hooks";
import { t } from "../texts";
import { IconButton } from "./IconButton";
import { Markdown } from "./Markdown";
import { Modal } from "./Modal";

export interface ConfirmDialogProps {
  show: boolean;
  setShow: (show: boolean) => void;
  title: string;
  message: string;
  confirmText: string;
  confirmVariant: string;
  onConfirm: () => void;
}

export function ConfirmDialog({ show, setShow, title, message, confirmText, confirmVariant, onConfirm }: ConfirmDialogProps) {
  const cancel = () => setShow(false);
  return (
    <Modal
      show={show}
      onHide={cancel}
      title={title}
      className="confirm-dialog"
      footer={
        <>
          <IconButton variant="primary" text={t("login.cancel")} onClick={cancel} className="confirm-cancel" />
          <IconButton variant={confirmVariant} text={confirmText} onClick={onConfirm} className="confirm-ok" />
        </>
      }
    >
      <Markdown text={message} />
    </Modal>
  );
}

export type OpenConfirm = (message: string, confirmText: string, confirmVariant: string, action?: () => unknown, title?: string) => Promise<boolean>;

interface Pending {
  message: string;
  confirmText: string;
  confirmVariant: string;
  title?: string;
  action?: () => unknown;
  settle: (confirmed: boolean) => void;
}

// A page's one confirmation dialog. open() shows it; confirming runs the action and closes it.
// The promise tells whether it was confirmed (a newer open() cancels the older one).
export function useConfirmDialog(): [dialog: JSX.Element, open: OpenConfirm] {
  const [shown, setShown] = useState(false);
  const [pending, setPending] = useState<Pending | null>(null);
  const current = useRef<Pending | null>(null);

  const finish = useCallback((confirmed: boolean) => {
    const p = current.current;
    current.current = null;
    setShown(false);
    if (!p) return;
    try {
      if (confirmed) p.action?.();
    } finally {
      p.settle(confirmed);
    }
  }, []);

  const open = useCallback<OpenConfirm>((message, confirmText, confirmVariant, action, title) => {
    current.current?.settle(false);
    return new Promise<boolean>((settle) => {
      const p = { message, confirmText, confirmVariant, action, title, settle };
      current.current = p;
      setPending(p);
      setShown(true);
    });
  }, []);

  const dialog = (
    <ConfirmDialog
      show={shown}
      setShow={(v) => (v ? setShown(true) : finish(false))}
      title={pending?.title ?? t("confirm.title")}
      message={pending?.message ?? ""}
      confirmText={pending?.confirmText ?? ""}
      confirmVariant={pending?.confirmVariant ?? "primary"}
      onConfirm={() => finish(true)}
    />
  );
  return [dialog, open];
}
