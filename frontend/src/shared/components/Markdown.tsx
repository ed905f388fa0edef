import { useMemo } from "preact/hooks";
import { linkActivation, renderMarkdown } from "../markdown";

// Sanitised Markdown; its links open in the system's browser, never in the view. The handlers sit
// on the element itself, so they hold from the first render on.
// `hostile`: a server's text, held to the strict rules.
export function Markdown({ text, className, open, hostile = false }: { text: string; className?: string; open?: (url: string) => unknown; hostile?: boolean }) {
  const html = useMemo(() => renderMarkdown(text, { hostile }), [text, hostile]);
  const onLink = (e: MouseEvent) => linkActivation(e, e.currentTarget as Element, open);
  return <div class={className ? `markdown ${className}` : "markdown"} onClick={onLink} onAuxClick={onLink} dangerouslySetInnerHTML={{ __html: html }} />;
}
