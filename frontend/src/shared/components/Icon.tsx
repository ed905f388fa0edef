// An icon of the icon font: name without the "fa-" prefix, style "solid", "regular" or "brands".
export function Icon({ name, iconStyle = "solid", className }: { name: string; iconStyle?: string; className?: string }) {
  return <i class={`fa-${iconStyle} fa-${name}${className ? ` ${className}` : ""}`} aria-hidden="true" />;
}

export function Spinner({ small = true, label = "Loading..." }: { small?: boolean; label?: string }) {
  return (
    <span class={small ? "spinner-border spinner-border-sm" : "spinner-border"} role="status">
      <span class="visually-hidden">{label}</span>
    </span>
  );
}
