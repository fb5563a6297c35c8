import { useId, type ReactNode } from "react";

export function FormField({
  label,
  description,
  constraintText,
  errorText,
  children,
}: {
  label?: ReactNode;
  description?: ReactNode;
  constraintText?: ReactNode;
  errorText?: ReactNode;
  children: (controlId: string) => ReactNode;
}) {
  const id = useId();
  return (
    <div className="ovx-form-field">
      {label ? (
        <label className="ovx-form-field-label" htmlFor={id}>
          {label}
        </label>
      ) : null}
      {description ? <div className="ovx-form-field-description">{description}</div> : null}
      <div className="ovx-form-field-control">{children(id)}</div>
      {constraintText ? <div className="ovx-form-field-constraint">{constraintText}</div> : null}
      {errorText ? (
        <div className="ovx-form-field-error" role="alert">
          {errorText}
        </div>
      ) : null}
    </div>
  );
}

export function Input({
  id,
  value,
  onChange,
  placeholder,
  disabled,
  invalid,
  type = "text",
  className,
  spellCheck,
  ariaLabel,
  autoFocus,
}: {
  id?: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  disabled?: boolean;
  invalid?: boolean;
  type?: "text" | "url" | "search";
  className?: string;
  spellCheck?: boolean;
  ariaLabel?: string;
  autoFocus?: boolean;
}) {
  return (
    <input
      id={id}
      className={`ovx-input${invalid ? " ovx-invalid" : ""}${className ? ` ${className}` : ""}`}
      type={type}
      value={value}
      placeholder={placeholder}
      disabled={disabled}
      autoFocus={autoFocus}
      aria-invalid={invalid || undefined}
      aria-label={ariaLabel}
      spellCheck={spellCheck}
      onChange={(event) => onChange(event.target.value)}
    />
  );
}

export interface SelectOption {
  value: string;
  label: string;
  description?: string;
  labelTag?: string;
  disabled?: boolean;
}

// `optionKey` names the field that identifies an option where values repeat (profiles share the
// value "LOCAL"; their labels differ); `selected` and `onChange` then speak that field.
export function Select({
  id,
  options,
  selected,
  onChange,
  disabled,
  optionKey = "value",
  ariaLabelledby,
}: {
  id?: string;
  options: SelectOption[];
  selected: string | null;
  onChange: (value: string) => void;
  disabled?: boolean;
  optionKey?: "value" | "label";
  ariaLabelledby?: string;
}) {
  return (
    <select
      id={id}
      className="ovx-select"
      value={selected ?? ""}
      disabled={disabled}
      aria-labelledby={ariaLabelledby}
      onChange={(event) => onChange(event.target.value)}
    >
      {selected === null ? <option value="" disabled /> : null}
      {options.map((option) => (
        <option key={option[optionKey]} value={option[optionKey]} disabled={option.disabled}>
          {[option.label, option.description, option.labelTag].filter(Boolean).join(" · ")}
        </option>
      ))}
    </select>
  );
}

export function Checkbox({
  checked,
  onChange,
  disabled,
  children,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  children?: ReactNode;
}) {
  return (
    <label className="ovx-checkbox">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
      <span>{children}</span>
    </label>
  );
}

export function RadioGroup({
  value,
  items,
  onChange,
  ariaLabel,
}: {
  value: string;
  items: { value: string; label: ReactNode; description?: ReactNode; disabled?: boolean }[];
  onChange: (value: string) => void;
  ariaLabel?: string;
}) {
  const name = useId();
  return (
    <div className="ovx-radio-group" role="radiogroup" aria-label={ariaLabel}>
      {items.map((item) => (
        <label key={item.value} className="ovx-radio">
          <input
            type="radio"
            name={name}
            value={item.value}
            checked={item.value === value}
            disabled={item.disabled}
            onChange={() => onChange(item.value)}
          />
          <span>
            <span className="ovx-radio-label">{item.label}</span>
            {item.description ? <span className="ovx-radio-description">{item.description}</span> : null}
          </span>
        </label>
      ))}
    </div>
  );
}
