// The controls every settings section is built from. Each control takes a setting id; its parts
// carry tvs-{id}-label, tvs-{id}-desc and tvs-{id}, so labels and descriptions are tied to the
// control for assistive technology.
import type { ComponentChildren, InputHTMLAttributes } from "preact";
import { useRef } from "preact/hooks";
import { Icon, Spinner, t } from "../shared";

const cx = (...names: (string | false | null | undefined)[]) => names.filter(Boolean).join(" ");

export function SectionHeader({ id, title, subtitle, actions }: { id: string; title: string; subtitle?: string; actions?: ComponentChildren }) {
  return (
    <header class="tvs-section-head">
      <div>
        <h2 class="tvs-section-title" id={id}>
          {title}
        </h2>
        {subtitle && <p class="tvs-section-sub">{subtitle}</p>}
      </div>
      {actions && <div class="tvs-section-actions">{actions}</div>}
    </header>
  );
}

export function SettingsCard({ id, title, icon, featured, actions, children }: { id: string; title: string; icon: string; featured?: boolean; actions?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <section class={cx("tvs-card", featured && "tvs-card-featured")} aria-labelledby={`tvs-card-${id}`} data-card={id}>
      <div class="tvs-card-head">
        <span class="tvs-card-icon">
          <Icon name={icon} />
        </span>
        <h3 class="tvs-card-title" id={`tvs-card-${id}`}>
          {title}
        </h3>
        {actions && <div class="tvs-card-actions">{actions}</div>}
      </div>
      {children}
    </section>
  );
}

export interface SettingRowProps {
  id: string;
  label: string;
  description?: string;
  modified?: boolean;
  htmlFor?: string;
  stacked?: boolean;
  disabled?: boolean;
  detail?: ComponentChildren;
  children?: ComponentChildren;
}

export function SettingRow({ id, label, description, modified, htmlFor, stacked, disabled, detail, children }: SettingRowProps) {
  const labelContent = (
    <>
      {modified && <span class="tvs-changed-dot" aria-hidden="true" />}
      {label}
      {modified && <span class="visually-hidden"> {t("settings2.changed")}</span>}
    </>
  );
  return (
    <div class={cx("tvs-row", stacked && "tvs-row-stacked", modified && "tvs-row-modified", disabled && "tvs-row-disabled")} data-row={id}>
      <div class="tvs-row-text">
        {htmlFor ? (
          <label class="tvs-row-label" id={`tvs-${id}-label`} for={htmlFor}>
            {labelContent}
          </label>
        ) : (
          <div class="tvs-row-label" id={`tvs-${id}-label`}>
            {labelContent}
          </div>
        )}
        {description && (
          <p class="tvs-row-desc" id={`tvs-${id}-desc`}>
            {description}
          </p>
        )}
      </div>
      <div class="tvs-row-control">{children}</div>
      {detail && <div class="tvs-row-detail">{detail}</div>}
    </div>
  );
}

export function ToggleSwitch({ id, checked, disabled, onChange }: { id: string; checked: boolean; disabled?: boolean; onChange: (value: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      id={`tvs-${id}`}
      class={cx("tvs-toggle", checked && "is-on")}
      aria-checked={checked}
      aria-labelledby={`tvs-${id}-label`}
      aria-describedby={`tvs-${id}-desc`}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span class="tvs-toggle-track" aria-hidden="true">
        <span class="tvs-toggle-thumb" />
      </span>
      <span class="tvs-toggle-text">{checked ? t("settings2.on") : t("settings2.off")}</span>
    </button>
  );
}

export interface SegmentOption {
  key: string;
  label: string;
  tag?: string;
  isDefault?: boolean;
}

// Where a key press moves the selection in a group of `count` options, or undefined for a key the
// group leaves alone. Left and right follow the reading direction.
export function segmentTarget(key: string, index: number, count: number, rtl: boolean): number | undefined {
  const step = (d: number) => (index + d + count) % count;
  switch (key) {
    case "ArrowRight": return step(rtl ? -1 : 1);
    case "ArrowLeft": return step(rtl ? 1 : -1);
    case "ArrowDown": return step(1);
    case "ArrowUp": return step(-1);
    case "Home": return 0;
    case "End": return count - 1;
    default: return undefined;
  }
}

export function SegmentedControl({ id, options, value, disabled, onChange }: { id: string; options: SegmentOption[]; value: string; disabled?: boolean; onChange: (key: string) => void }) {
  const group = useRef<HTMLDivElement>(null);
  const selected = Math.max(0, options.findIndex((o) => o.key === value));
  const onKeyDown = (e: KeyboardEvent) => {
    if (disabled) return;
    const index = options.findIndex((o) => o.key === value);
    const to = segmentTarget(e.key, index < 0 ? 0 : index, options.length, document.documentElement.dir === "rtl");
    if (to === undefined) return;
    e.preventDefault();
    onChange(options[to].key);
    group.current?.querySelectorAll<HTMLButtonElement>(".tvs-seg-option")[to]?.focus();
  };
  return (
    <div class="tvs-seg" role="radiogroup" id={`tvs-${id}`} ref={group} aria-labelledby={`tvs-${id}-label`} aria-describedby={`tvs-${id}-desc`} aria-disabled={disabled || undefined} onKeyDown={onKeyDown}>
      {options.map((o, i) => {
        const tag = [o.tag, o.isDefault ? t("settings2.default") : undefined].filter(Boolean).join(" · ");
        return (
          <button
            type="button"
            role="radio"
            key={o.key}
            data-key={o.key}
            class={cx("tvs-seg-option", i === selected && o.key === value && "is-selected")}
            aria-checked={o.key === value}
            tabIndex={i === selected ? 0 : -1}
            disabled={disabled}
            onClick={() => onChange(o.key)}
          >
            <span class="tvs-seg-label">{o.label}</span>
            {tag && <span class="tvs-seg-tag">{tag}</span>}
          </button>
        );
      })}
    </div>
  );
}

export function ToggleRow({ id, label, description, value, oldValue, disabled, onChange }: { id: string; label: string; description?: string; value: boolean; oldValue: boolean; disabled?: boolean; onChange: (value: boolean) => void }) {
  return (
    <SettingRow id={id} label={label} description={description} modified={value !== oldValue} disabled={disabled}>
      <ToggleSwitch id={id} checked={value === true} disabled={disabled} onChange={onChange} />
    </SettingRow>
  );
}

export interface ChoiceRowProps {
  id: string;
  label: string;
  description?: string;
  options: SegmentOption[];
  defaultKey: string;
  value: string;
  oldValue: string;
  details?: Record<string, string>;
  extra?: ComponentChildren;
  disabled?: boolean;
  onChange: (key: string) => void;
}

export function ChoiceRow({ id, label, description, options, defaultKey, value, oldValue, details, extra, disabled, onChange }: ChoiceRowProps) {
  const shown = options.some((o) => o.key === value) ? value : defaultKey;
  const note = details?.[shown];
  const detail =
    note || extra ? (
      <div class="tvs-detail-stack">
        {note && <Note>{note}</Note>}
        {extra}
      </div>
    ) : undefined;
  return (
    <SettingRow id={id} label={label} description={description} modified={value !== oldValue} disabled={disabled} detail={detail}>
      <SegmentedControl id={id} options={options.map((o) => ({ ...o, isDefault: o.key === defaultKey }))} value={shown} disabled={disabled} onChange={onChange} />
    </SettingRow>
  );
}

export function SelectBox({ id, options, value, disabled, onChange }: { id: string; options: { key: string; label: string }[]; value: string; disabled?: boolean; onChange: (key: string) => void }) {
  return (
    <div class="tvs-select-wrap">
      <select
        class="tvs-select"
        id={`tvs-${id}`}
        aria-labelledby={`tvs-${id}-label`}
        aria-describedby={`tvs-${id}-desc`}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange((e.currentTarget as HTMLSelectElement).value)}
      >
        {options.map((o) => (
          <option key={o.key} value={o.key}>
            {o.label}
          </option>
        ))}
      </select>
      <Icon name="chevron-down" className="tvs-select-chevron" />
    </div>
  );
}

export interface SettingsButtonProps {
  icon?: string;
  variant?: "primary" | "secondary" | "ghost" | "danger" | "ghost-danger";
  size?: "sm";
  disabled?: boolean;
  loading?: boolean;
  title?: string;
  ariaLabel?: string;
  ariaExpanded?: boolean;
  ariaControls?: string;
  className?: string;
  id?: string;
  onClick?: (e: MouseEvent) => void;
  children?: ComponentChildren;
}

export function SettingsButton({ icon, variant = "secondary", size, disabled, loading, title, ariaLabel, ariaExpanded, ariaControls, className, id, onClick, children }: SettingsButtonProps) {
  const hasText = children !== undefined && children !== null && children !== false;
  return (
    <button
      type="button"
      id={id}
      class={cx("tvs-btn", `tvs-btn-${variant}`, size && `tvs-btn-${size}`, !hasText && "tvs-btn-icon", className)}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      aria-label={ariaLabel}
      aria-expanded={ariaExpanded}
      aria-controls={ariaControls}
      title={title ?? ariaLabel}
      onClick={onClick}
    >
      {loading ? <Spinner /> : icon && <Icon name={icon} />}
      {hasText && <span>{children}</span>}
    </button>
  );
}

const NOTE_ICONS: Record<string, string> = { warning: "triangle-exclamation", success: "circle-check" };

export function Note({ variant = "info", icon, children }: { variant?: "info" | "warning" | "success" | "danger"; icon?: string; children?: ComponentChildren }) {
  return (
    <p class={`tvs-note tvs-note-${variant}`}>
      <Icon name={icon ?? NOTE_ICONS[variant] ?? "circle-info"} className="tvs-note-icon" />
      <span>{children}</span>
    </p>
  );
}

export type InputProps = InputHTMLAttributes<HTMLInputElement> & { invalid?: boolean };

// A text field of the kit; marked invalid for assistive technology and the style sheet alike.
export function TextField({ invalid, class: extra, ...rest }: InputProps) {
  return <input type="text" {...rest} class={cx("tvs-input", extra as string, invalid && "is-invalid")} aria-invalid={invalid || undefined} />;
}
