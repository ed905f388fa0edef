// Pieces of the settings page's dialogs: a filled tab set and a labelled form field in the style
// framework's markup.
import type { ComponentChildren } from "preact";

export interface TabDef {
  key: string;
  title: string;
  content: ComponentChildren;
}

// A filled tab set; only the active tab's content is in the page.
export function Tabs({ id, active, onSelect, tabs }: { id: string; active: string; onSelect: (key: string) => void; tabs: TabDef[] }) {
  const shown = tabs.find((t) => t.key === active) ?? tabs[0];
  return (
    <div class="tvs-tabs" id={id}>
      <ul class="nav nav-tabs nav-fill mb-3" role="tablist">
        {tabs.map((t) => (
          <li class="nav-item" role="presentation" key={t.key}>
            <button
              type="button"
              role="tab"
              id={`${id}-tab-${t.key}`}
              data-key={t.key}
              class={t.key === shown.key ? "nav-link active" : "nav-link"}
              aria-selected={t.key === shown.key}
              aria-controls={`${id}-pane-${t.key}`}
              onClick={() => onSelect(t.key)}
            >
              {t.title}
            </button>
          </li>
        ))}
      </ul>
      <div class="tab-content">
        <div class="tab-pane active show" role="tabpanel" id={`${id}-pane-${shown.key}`} aria-labelledby={`${id}-tab-${shown.key}`}>
          {shown.content}
        </div>
      </div>
    </div>
  );
}

export interface FieldProps {
  id: string;
  type?: "text" | "password";
  placeholder?: string;
  spellcheck?: boolean;
  dir?: "ltr" | "rtl" | "auto";
  autoComplete?: string;
  disabled?: boolean;
  onFocus?: () => void;
  label?: string;
  value: string;
  invalid?: boolean;
  onValue: (text: string) => void;
  after?: ComponentChildren;
}

// One field of a dialog's form group; `after` stands beside the field (a Browse button).
export function Field({ id, label, value, invalid, onValue, after, type = "text", ...rest }: FieldProps) {
  const input = (
    <input
      {...rest}
      type={type as "text"}
      id={id}
      class={invalid ? "form-control is-invalid" : "form-control"}
      aria-invalid={invalid || undefined}
      value={value}
      onInput={(e) => onValue((e.currentTarget as HTMLInputElement).value)}
    />
  );
  return (
    <div class="mb-3" data-group={id}>
      {label && (
        <label class="form-label" for={id}>
          {label}
        </label>
      )}
      {after ? (
        <div class="input-group">
          {input}
          {after}
        </div>
      ) : (
        input
      )}
    </div>
  );
}
