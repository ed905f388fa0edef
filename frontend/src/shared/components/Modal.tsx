import type { ComponentChildren } from "preact";
import { createPortal } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

export interface ModalProps {
  show: boolean;
  onHide: () => void;
  title?: ComponentChildren;
  children?: ComponentChildren;
  footer?: ComponentChildren;
  size?: "sm" | "lg" | "xl";
  centered?: boolean;
  className?: string;
  id?: string;
  // The header's close button; Escape and a click beside the dialog still close it.
  closeButton?: boolean;
}

// A dialog in the style framework's markup, without its script: Escape, the header's close button
// and a click beside the dialog call onHide. Rendered into the body so that a scaled page does not
// carry it along.
export function Modal({ show, onHide, title, children, footer, size, centered = true, className, id, closeButton = true }: ModalProps) {
  const hide = useRef(onHide);
  hide.current = onHide;
  const pressedOutside = useRef(false);
  const own = useRef<HTMLDivElement>(null);

  // A layout effect runs right after rendering, also in a hidden window that gets no frames.
  useLayoutEffect(() => {
    if (!show) return;
    const onKey = (e: KeyboardEvent) => {
      // With dialogs stacked (a question above a dialog), Escape closes only the topmost one.
      const open = document.querySelectorAll(".modal.show");
      if (e.key === "Escape" && open[open.length - 1] === own.current) {
        e.preventDefault();
        hide.current();
      }
    };
    document.addEventListener("keydown", onKey);
    document.body.classList.add("modal-open");
    return () => {
      document.removeEventListener("keydown", onKey);
      if (!document.querySelector(".modal.show")) document.body.classList.remove("modal-open");
    };
  }, [show]);

  if (!show) return null;
  const dialogClass = ["modal-dialog", "modal-dialog-scrollable", centered && "modal-dialog-centered", size && `modal-${size}`].filter(Boolean).join(" ");
  return createPortal(
    <>
      {/* The backdrop carries the dialog's classes with "-backdrop", so a dialog's own rules can
          stack its backdrop too (the engine has no :has() to find it from the dialog). */}
      <div class={["modal-backdrop fade show", ...(className ?? "").split(" ").filter(Boolean).map((c) => `${c}-backdrop`)].join(" ")} />
      <div
        class={`modal fade show d-block${className ? ` ${className}` : ""}`}
        id={id}
        ref={own}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        onMouseDown={(e) => (pressedOutside.current = e.target === e.currentTarget)}
        onClick={(e) => {
          if (pressedOutside.current && e.target === e.currentTarget) hide.current();
          pressedOutside.current = false;
        }}
      >
        <div class={dialogClass}>
          <div class="modal-content">
            <div class="modal-header">
              <h5 class="modal-title">{title}</h5>
              {closeButton && <button type="button" class="btn-close" aria-label="Close" onClick={() => hide.current()} />}
            </div>
            <div class="modal-body">{children}</div>
            {footer !== undefined && <div class="modal-footer">{footer}</div>}
          </div>
        </div>
      </div>
    </>,
    document.body,
  );
}
