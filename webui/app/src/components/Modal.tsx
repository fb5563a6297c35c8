import { useEffect, type ReactNode } from "react";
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
      <div className="ovx-modal" role="dialog" aria-modal="true">
        <div className="ovx-modal-header">
          <div className="ovx-modal-title">{header}</div>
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
