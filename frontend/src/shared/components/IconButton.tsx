import type { CSSProperties } from "preact";
import { Icon, Spinner } from "./Icon";

export interface IconButtonProps {
  onClick?: (event: MouseEvent) => void;
  enabled?: boolean;
  variant?: string;
  icon?: string;
  iconLeft?: boolean;
  iconStyle?: string;
  tooltip?: string;
  text?: string;
  loading?: boolean;
  className?: string;
  id?: string;
  style?: CSSProperties;
}

// A plain button (never a form submit) that Tab skips, with an optional icon that turns into a
// spinner while loading.
export function IconButton({ onClick, enabled = true, variant = "primary", icon, iconLeft = false, iconStyle, tooltip, text = "", loading = false, className, id, style }: IconButtonProps) {
  const active = enabled && !loading;
  const classes = [className, "btn", "px-3", "glow", `btn-${variant}`, variant].filter(Boolean).join(" ");
  const indicator = icon ? loading ? <Spinner /> : <Icon name={icon} iconStyle={iconStyle} /> : null;
  const gap = indicator && text ? " " : null;
  const label = <span>{text}</span>;
  return (
    <button type="button" tabIndex={-1} id={id} style={style} class={classes} disabled={!active} title={tooltip ?? text.trim()} onClick={active ? onClick : undefined}>
      {iconLeft ? <>{indicator}{gap}{label}</> : <>{label}{gap}{indicator}</>}
    </button>
  );
}
