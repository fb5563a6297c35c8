import { ProductIcon } from "../components/Icon";

// The product icon in the large frame, at the top of the about and change-log windows.
export function WorkstationIcon() {
  return (
    <div className="spaced-row">
      <span className="icon-large" role="img" aria-label="Workstation icon">
        <ProductIcon size={100} />
      </span>
    </div>
  );
}
