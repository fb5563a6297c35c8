import type { ReactNode } from "react";
import { Icon, type IconName } from "./Icon";
import { Spinner } from "./Spinner";

export interface ButtonProps {
  children?: ReactNode;
  variant?: "normal" | "primary" | "link" | "icon";
  iconName?: IconName;
  loading?: boolean;
  disabled?: boolean;
  ariaLabel?: string;
  className?: string;
  onClick?: () => void;
}

export function Button({ children, variant = "normal", iconName, loading, disabled, ariaLabel, className, onClick }: ButtonProps) {
  return (
    <button
      type="button"
      className={`ovx-button ovx-button-${variant}${className ? ` ${className}` : ""}`}
      disabled={disabled || loading}
      aria-label={ariaLabel}
      aria-busy={loading || undefined}
      onClick={onClick}
    >
      {loading ? <Spinner /> : iconName ? <Icon name={iconName} /> : null}
      {children}
    </button>
  );
}
