import { useState, type ReactNode } from "react";
import { Button } from "./Button";
import { Icon } from "./Icon";

export interface Column<T> {
  id: string;
  header: ReactNode;
  cell: (item: T) => ReactNode;
}

export function Table<T>({
  columns,
  items,
  empty,
  trackBy,
}: {
  columns: Column<T>[];
  items: T[];
  empty?: ReactNode;
  trackBy: (item: T, index: number) => string;
}) {
  return (
    <table className="ovx-table">
      <thead>
        <tr>
          {columns.map((column) => (
            <th key={column.id}>{column.header}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {items.length === 0 && empty ? (
          <tr>
            <td colSpan={columns.length} className="ovx-table-empty">
              {empty}
            </td>
          </tr>
        ) : (
          items.map((item, index) => (
            <tr key={trackBy(item, index)}>
              {columns.map((column) => (
                <td key={column.id}>{column.cell(item)}</td>
              ))}
            </tr>
          ))
        )}
      </tbody>
    </table>
  );
}

export function KeyValuePairs({ items }: { items: { label: ReactNode; value: ReactNode }[] }) {
  return (
    <dl className="ovx-key-value">
      {items.map((item, index) => (
        <div key={index} className="ovx-key-value-pair">
          <dt>{item.label}</dt>
          <dd>{item.value}</dd>
        </div>
      ))}
    </dl>
  );
}

// Rows of fields with a remove button each and an add button under them.
export function ListEditor<T>({
  items,
  definition,
  addButtonText,
  removeButtonText,
  empty,
  onAdd,
  onRemove,
}: {
  items: T[];
  definition: { label: ReactNode; control: (item: T, index: number) => ReactNode }[];
  addButtonText: ReactNode;
  removeButtonText: string;
  empty?: ReactNode;
  onAdd: () => void;
  onRemove: (index: number) => void;
}) {
  return (
    <div className="ovx-list-editor">
      {items.length === 0 && empty ? <div className="ovx-list-editor-empty">{empty}</div> : null}
      {items.map((item, index) => (
        <div key={index} className="ovx-list-editor-row">
          {definition.map((field, column) => (
            <div key={column} className="ovx-list-editor-field">
              {index === 0 ? <div className="ovx-form-field-label">{field.label}</div> : null}
              {field.control(item, index)}
            </div>
          ))}
          <Button onClick={() => onRemove(index)}>{removeButtonText}</Button>
        </div>
      ))}
      <Button iconName="add" onClick={onAdd}>
        {addButtonText}
      </Button>
    </div>
  );
}

export function ExpandableSection({
  header,
  defaultExpanded = false,
  children,
}: {
  header: ReactNode;
  defaultExpanded?: boolean;
  children: ReactNode;
}) {
  const [expanded, setExpanded] = useState(defaultExpanded);
  return (
    <div className={`ovx-expandable${expanded ? " ovx-expanded" : ""}`}>
      <button type="button" className="ovx-expandable-header" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
        <Icon name={expanded ? "caret-down" : "caret-right"} />
        {header}
      </button>
      {expanded ? <div className="ovx-expandable-content">{children}</div> : null}
    </div>
  );
}
