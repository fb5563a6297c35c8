import { useEffect, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Icon } from "./Icon";

export function Modal({
  visible,
  header,
  footer,
  closeAriaLabel,
  onDismiss,
  children,
}: {
  visible: boolean;
  header?: ReactNode;
  footer?: ReactNode;
  closeAriaLabel?: string;
  onDismiss: () => void;
  children: ReactNode;
}) {
  const titleId = useId();
  const dialog = useRef<HTMLDivElement>(null);
  // Focus moves into the dialog when it opens and back to where it was when it closes.
  useEffect(() => {
    if (!visible) return;
    const before = document.activeElement as HTMLElement | null;
    dialog.current?.focus();
    return () => before?.focus?.();
  }, [visible]);
  useEffect(() => {
    if (!visible) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onDismiss();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [visible, onDismiss]);
  if (!visible) return null;
  return createPortal(
    <div className="ovx-modal-backdrop">
      <div className="ovx-modal" role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} ref={dialog}>
        <div className="ovx-modal-header">
          <h2 className="ovx-modal-title" id={titleId}>
            {header}
          </h2>
          <button type="button" className="ovx-modal-close" aria-label={closeAriaLabel} onClick={onDismiss}>
            <Icon name="close" />
          </button>
        </div>
        <div className="ovx-modal-content">{children}</div>
        {footer ? <div className="ovx-modal-footer">{footer}</div> : null}
      </div>
    </div>,
    document.body,
  );
}
