import { useState, type ReactNode } from "react";
import { Icon } from "./Icon";

// A side panel of the frame with the toggle that opens and closes it; open at first.
function SidePanel({ side, label, children }: { side: "navigation" | "tools"; label: string; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <aside className={`ovx-app-${side}${open ? "" : " ovx-closed"}`}>
      <button
        type="button"
        className="ovx-layout-toggle"
        aria-label={label}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Icon name={side === "navigation" ? "menu" : "status-info"} />
      </button>
      {open ? <div className="ovx-app-panel-content">{children}</div> : null}
    </aside>
  );
}

// The page's outer frame: notices above the content (sticky when asked), and the navigation and
// tools panels beside it unless hidden (a panel without content is not drawn either).
export function AppLayout({
  navigation,
  navigationHide,
  navigationLabel = "Navigation",
  tools,
  toolsHide,
  toolsLabel = "Tools",
  notifications,
  stickyNotifications,
  children,
}: {
  navigation?: ReactNode;
  navigationHide?: boolean;
  navigationLabel?: string;
  tools?: ReactNode;
  toolsHide?: boolean;
  toolsLabel?: string;
  notifications?: ReactNode;
  stickyNotifications?: boolean;
  children: ReactNode;
}) {
  const showNavigation = !navigationHide && navigation !== undefined;
  const showTools = !toolsHide && tools !== undefined;
  return (
    <div className="ovx-app-layout">
      <div className={`ovx-app-notifications${stickyNotifications ? " ovx-sticky" : ""}`}>{notifications}</div>
      <div className="ovx-app-body">
        {showNavigation ? (
          <SidePanel side="navigation" label={navigationLabel}>
            {navigation}
          </SidePanel>
        ) : null}
        <main className="ovx-app-content">{children}</main>
        {showTools ? (
          <SidePanel side="tools" label={toolsLabel}>
            {tools}
          </SidePanel>
        ) : null}
      </div>
    </div>
  );
}

export function ContentLayout({ header, children }: { header?: ReactNode; children: ReactNode }) {
  return (
    <div className="ovx-content-layout">
      {header ? <div className="ovx-content-header ovx-header-context">{header}</div> : null}
      <div className="ovx-content-body">{children}</div>
    </div>
  );
}

export function Header({
  variant = "h2",
  id,
  actions,
  description,
  children,
}: {
  variant?: "h1" | "h2" | "h3";
  id?: string;
  actions?: ReactNode;
  description?: ReactNode;
  children: ReactNode;
}) {
  const Heading = variant;
  return (
    <div className={`ovx-header ovx-header-${variant}`}>
      <div className="ovx-header-main">
        <Heading id={id} className="ovx-header-title">
          {children}
        </Heading>
        {actions ? <div className="ovx-header-actions">{actions}</div> : null}
      </div>
      {description ? <p className="ovx-header-description">{description}</p> : null}
    </div>
  );
}

export function Container({ header, footer, children }: { header?: ReactNode; footer?: ReactNode; children: ReactNode }) {
  return (
    <section className="ovx-container">
      {header ? <div className="ovx-container-header">{header}</div> : null}
      <div className="ovx-container-content">{children}</div>
      {footer ? <div className="ovx-container-footer">{footer}</div> : null}
    </section>
  );
}

export function SpaceBetween({
  direction = "vertical",
  size = "s",
  children,
}: {
  direction?: "vertical" | "horizontal";
  size?: "xs" | "s" | "m" | "l";
  children: ReactNode;
}) {
  return <div className={`ovx-space ovx-space-${direction} ovx-space-${size}`}>{children}</div>;
}
