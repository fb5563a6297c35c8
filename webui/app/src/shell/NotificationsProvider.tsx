import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { Flashbar } from "../components/Flashbar";
import {
  notification_item,
  put_notification,
  remove_notification,
  type NotificationList as List,
} from "./notification_list";

type Put = (label: string, header: ReactNode, content?: ReactNode, action?: ReactNode) => void;

export interface Notifications {
  update: Put;
  success: Put;
  warning: Put;
  fail: Put;
  remove: (label: string) => void;
}

interface State {
  items: List;
  operations: Notifications;
}

const NotificationsContext = createContext<State | null>(null);

export function NotificationsProvider({ children }: { children: ReactNode }) {
  const [items, setItems] = useState<List>([]);
  const remove = useCallback((label: string) => setItems((list) => remove_notification(list, label)), []);
  const operations = useMemo<Notifications>(() => {
    const put =
      (operation: "update" | "success" | "warning" | "fail"): Put =>
      (label, header, content, action) =>
        setItems((list) => put_notification(list, label, notification_item(operation, header, content, action)));
    return { update: put("update"), success: put("success"), warning: put("warning"), fail: put("fail"), remove };
  }, [remove]);
  const state = useMemo(() => ({ items, operations }), [items, operations]);
  return <NotificationsContext.Provider value={state}>{children}</NotificationsContext.Provider>;
}

export function useNotifications(): Notifications {
  const state = useContext(NotificationsContext);
  if (!state) throw new Error("useNotifications must be used within NotificationsProvider");
  return state.operations;
}

// The items oldest first; each removes itself when dismissed.
export function NotificationList() {
  const state = useContext(NotificationsContext);
  if (!state) return null;
  return (
    <Flashbar
      items={state.items.map(([label, item]) => ({
        id: label,
        ...item,
        onDismiss: item.dismissible ? () => state.operations.remove(label) : undefined,
      }))}
    />
  );
}
