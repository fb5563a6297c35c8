export function Spinner({ size = "normal", variant }: { size?: "normal" | "big" | "large"; variant?: "inverted" }) {
  return (
    <span
      className={`ovx-spinner ovx-spinner-${size}${variant ? ` ovx-spinner-${variant}` : ""}`}
      role="progressbar"
      aria-busy="true"
    />
  );
}
