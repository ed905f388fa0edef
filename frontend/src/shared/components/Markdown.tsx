import { useEffect, useMemo, useRef } from "preact/hooks";
import { interceptLinks, renderMarkdown } from "../markdown";

// Sanitised Markdown; its links open in the system's browser, never in the view.
export function Markdown({ text, className, open }: { text: string; className?: string; open?: (url: string) => unknown }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => (ref.current ? interceptLinks(ref.current, open) : undefined), [open]);
  return <div ref={ref} class={className ? `markdown ${className}` : "markdown"} dangerouslySetInnerHTML={{ __html: html }} />;
}
