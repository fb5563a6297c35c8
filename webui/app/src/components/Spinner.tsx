// A spinner is decorative unless it is given a label; the control it sits in says what is busy.
export function Spinner({
  size = "normal",
  variant,
  label,
}: {
  size?: "normal" | "big" | "large";
  variant?: "inverted";
  label?: string;
}) {
  return (
    <span
      className={`ovx-spinner ovx-spinner-${size}${variant ? ` ovx-spinner-${variant}` : ""}`}
      role={label ? "progressbar" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    />
  );
}
