import { useEffect, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Icon } from "./Icon";

// Takes the focus when it opens and hands it back when it closes. Escape dismisses the innermost
// open modal only: the key is handled where it is pressed and goes no further.
export function Modal({
  visible,
  header,
  footer,
  closeAriaLabel,
  onDismiss,
  className,
  children,
}: {
  visible: boolean;
  header?: ReactNode;
  footer?: ReactNode;
  closeAriaLabel?: string;
  onDismiss: () => void;
  className?: string;
  children: ReactNode;
}) {
  const titleId = useId();
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!visible) return;
    const before = document.activeElement as HTMLElement | null;
    dialog.current?.focus();
    return () => before?.focus?.();
  }, [visible]);
  if (!visible) return null;
  return createPortal(
    <div
      className="ovx-modal-backdrop"
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        event.stopPropagation();
        onDismiss();
      }}
    >
      <div
        ref={dialog}
        className={`ovx-modal${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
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
