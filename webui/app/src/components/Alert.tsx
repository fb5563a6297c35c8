import type { ReactNode } from "react";
import { Icon, type IconName } from "./Icon";

export type StatusType = "info" | "success" | "warning" | "error";

export const status_icons: Record<StatusType, IconName> = {
  info: "status-info",
  success: "status-positive",
  warning: "status-warning",
  error: "status-negative",
};

export function Alert({
  type,
  header,
  statusIconAriaLabel,
  dismissAriaLabel,
  onDismiss,
  action,
  children,
}: {
  type: StatusType;
  header?: ReactNode;
  statusIconAriaLabel?: string;
  dismissAriaLabel?: string;
  onDismiss?: () => void;
  action?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className={`ovx-alert ovx-alert-${type}`} role={type === "error" ? "alert" : "status"}>
      <span className="ovx-alert-icon">
        <Icon name={status_icons[type]} label={statusIconAriaLabel} />
      </span>
      <div className="ovx-alert-body">
        {header ? <div className="ovx-alert-header">{header}</div> : null}
        <div className="ovx-alert-content">{children}</div>
        {action ? <div className="ovx-alert-action">{action}</div> : null}
      </div>
      {onDismiss ? (
        <button type="button" className="ovx-alert-dismiss" aria-label={dismissAriaLabel} onClick={onDismiss}>
          <Icon name="close" />
        </button>
      ) : null}
    </div>
  );
}
