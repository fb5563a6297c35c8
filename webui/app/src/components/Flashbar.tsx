import type { ReactNode } from "react";
import { Icon } from "./Icon";
import { status_icons, type StatusType } from "./Alert";
import { Spinner } from "./Spinner";

export interface FlashItem {
  id: string;
  type: StatusType;
  header: ReactNode;
  content?: ReactNode;
  action?: ReactNode;
  loading: boolean;
  onDismiss?: () => void;
}

// Notices stacked oldest first.
export function Flashbar({ items }: { items: FlashItem[] }) {
  if (items.length === 0) return null;
  return (
    <ul className="ovx-flashbar" aria-label="Notifications">
      {items.map((item) => (
        <li key={item.id} className={`ovx-flash ovx-flash-${item.type}`} data-label={item.id}>
          <span className="ovx-flash-icon">{item.loading ? <Spinner variant="inverted" /> : <Icon name={status_icons[item.type]} />}</span>
          <div className="ovx-flash-body">
            <div className="ovx-flash-header">{item.header}</div>
            {item.content ? <div className="ovx-flash-content">{item.content}</div> : null}
          </div>
          {item.action ? <div className="ovx-flash-action">{item.action}</div> : null}
          {item.onDismiss ? (
            <button type="button" className="ovx-flash-dismiss" aria-label="Dismiss" onClick={item.onDismiss}>
              <Icon name="close" />
            </button>
          ) : null}
        </li>
      ))}
    </ul>
  );
}
