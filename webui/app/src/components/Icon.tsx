// Line icons drawn as inline SVG, so that no image request leaves the page (images may only be data).
import { useId } from "react";

const paths: Record<string, string> = {
  settings:
    "M8 5.5A2.5 2.5 0 1 0 8 10.5 2.5 2.5 0 1 0 8 5.5ZM6.6 1h2.8l.4 2 1.5.9 1.9-.7 1.4 2.4-1.5 1.4v1.8l1.5 1.4-1.4 2.4-1.9-.7-1.5.9-.4 2H6.6l-.4-2-1.5-.9-1.9.7-1.4-2.4 1.5-1.4V7L1.4 5.6l1.4-2.4 1.9.7 1.5-.9Z",
  "status-info": "M8 1a7 7 0 1 0 0 14A7 7 0 1 0 8 1ZM8 7v5M8 4v1",
  "status-warning": "M8 1.5 15 14H1ZM8 6v4M8 11.5v1",
  "status-negative": "M8 1a7 7 0 1 0 0 14A7 7 0 1 0 8 1ZM5.5 5.5l5 5M10.5 5.5l-5 5",
  "status-positive": "M8 1a7 7 0 1 0 0 14A7 7 0 1 0 8 1ZM5 8.5l2 2 4-4.5",
  close: "M3 3l10 10M13 3 3 13",
  external: "M9 2h5v5M14 2 7 9M12 10v4H2V4h4",
  add: "M8 2v12M2 8h12",
  remove: "M2 8h12",
  "caret-down": "M4 6l4 4 4-4",
  "caret-right": "M6 4l4 4-4 4",
  menu: "M2 4h12M2 8h12M2 12h12",
};

export type IconName = keyof typeof paths;

export function Icon({ name, size = 16, label }: { name: IconName; size?: number; label?: string }) {
  return (
    <svg
      className={`ovx-icon ovx-icon-${name}`}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    >
      <path d={paths[name]} />
    </svg>
  );
}

// The product icon: a hexagonal badge with a diagonal orange gradient and a white pictogram.
export function ProductIcon({ size = 48 }: { size?: number }) {
  const gradient = `ovx-product-${useId().replace(/:/g, "")}`;
  return (
    <svg className="ovx-product-icon" width={size} height={size} viewBox="0 0 48 48" aria-hidden>
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#f90" />
          <stop offset="1" stopColor="#c33c1a" />
        </linearGradient>
      </defs>
      <path d="M24 2 43 13v22L24 46 5 35V13Z" fill={`url(#${gradient})`} />
      <path
        d="M16 31V17l8 7 8-7v14M24 24v10"
        fill="none"
        stroke="#fff"
        strokeWidth={3}
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}
