import type { ReactNode } from "react";
import { Icon } from "./Icon";

// Links never navigate the window themselves: external targets go through the caller's onFollow,
// which opens the system browser.
export function Link({
  children,
  external,
  externalIconAriaLabel,
  onFollow,
}: {
  children: ReactNode;
  external?: boolean;
  externalIconAriaLabel?: string;
  onFollow: () => void;
}) {
  return (
    <a
      className="ovx-link"
      href="#"
      onClick={(event) => {
        event.preventDefault();
        onFollow();
      }}
    >
      {children}
      {external ? (
        <>
          {" "}
          <Icon name="external" size={12} label={externalIconAriaLabel} />
        </>
      ) : null}
    </a>
  );
}
