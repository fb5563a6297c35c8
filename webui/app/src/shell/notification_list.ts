// The rules of the notification list, kept apart from React so that they can be tested alone.
import type { ReactNode } from "react";

export type NotificationKind = "info" | "success" | "warning" | "error";

export interface NotificationItem {
  type: NotificationKind;
  header: ReactNode;
  content?: ReactNode;
  action?: ReactNode;
  dismissible: boolean;
  loading: boolean;
}

// Label -> item, in insertion order: oldest first.
export type NotificationList = ReadonlyArray<readonly [string, NotificationItem]>;

export const MAX_NOTIFICATIONS = 4;

// Putting a label that is shown replaces its item and moves it to the newest place; beyond four
// items the oldest go.
export function put_notification(list: NotificationList, label: string, item: NotificationItem): NotificationList {
  const next = [...list.filter(([existing]) => existing !== label), [label, item] as const];
  return next.slice(Math.max(0, next.length - MAX_NOTIFICATIONS));
}

export function remove_notification(list: NotificationList, label: string): NotificationList {
  return list.some(([existing]) => existing === label) ? list.filter(([existing]) => existing !== label) : list;
}

// The four put operations fix the kind: an update shows a spinner and cannot be dismissed.
export function notification_item(
  operation: "update" | "success" | "warning" | "fail",
  header: ReactNode,
  content?: ReactNode,
  action?: ReactNode,
): NotificationItem {
  const type: NotificationKind =
    operation === "update" ? "info" : operation === "fail" ? "error" : operation;
  const pending = operation === "update";
  return { type, header, content, action, dismissible: !pending, loading: pending };
}
