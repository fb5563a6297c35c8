import type { ReactNode } from "react";
import { Icon } from "./Icon";
import { status_icons, type StatusType } from "./Alert";
import { Spinner } from "./Spinner";

export function StatusIndicator({ type, children }: { type: StatusType | "loading"; children?: ReactNode }) {
  return (
    <span className={`ovx-status ovx-status-${type}`}>
      {type === "loading" ? <Spinner /> : <Icon name={status_icons[type]} />} {children}
    </span>
  );
}
