import type { ReactNode } from "react";

// The page's outer frame: notices above the content (sticky when asked), no side panels here.
export function AppLayout({
  notifications,
  stickyNotifications,
  children,
}: {
  navigationHide?: boolean;
  toolsHide?: boolean;
  notifications?: ReactNode;
  stickyNotifications?: boolean;
  children: ReactNode;
}) {
  return (
    <div className="ovx-app-layout">
      <div className={`ovx-app-notifications${stickyNotifications ? " ovx-sticky" : ""}`}>{notifications}</div>
      <main className="ovx-app-content">{children}</main>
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
  actions,
  description,
  children,
}: {
  variant?: "h1" | "h2" | "h3";
  actions?: ReactNode;
  description?: ReactNode;
  children: ReactNode;
}) {
  const Heading = variant;
  return (
    <div className={`ovx-header ovx-header-${variant}`}>
      <div className="ovx-header-main">
        <Heading className="ovx-header-title">{children}</Heading>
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
