// Markdown for texts from the launcher and from servers: rendered with tables and strikethrough,
// then sanitised before it reaches the page. Links in it never navigate the view: a click hands
// the address to the system's browser.
import DOMPurify from "dompurify";
import { Marked } from "marked";
import { log, openUrl } from "./commands";
import { httpsOnly } from "./remoteImages";

const marked = new Marked({ gfm: true, breaks: false, async: false });

const FORBIDDEN_TAGS = ["style", "form", "input", "button", "textarea", "select"];

// Servers' texts are hostile: nothing in them may restyle or cover the page, embed another page
// or post a form, and their pictures load over https only.
const HOSTILE = {
  FORBID_TAGS: [...FORBIDDEN_TAGS, "iframe", "frame", "object", "embed", "link", "meta", "base", "svg", "math", "video", "audio", "source", "picture"],
  FORBID_ATTR: ["style", "class", "id", "srcset", "formaction", "target", "ping"],
};

export function renderMarkdown(text: string, { hostile = false }: { hostile?: boolean } = {}): string {
  // Where the sanitiser cannot work it hands its input back unchanged; show plain text then.
  if (!DOMPurify.isSupported) return escapeHtml(text ?? "");
  const html = marked.parse(text ?? "", { async: false }) as string;
  if (!hostile) return DOMPurify.sanitize(html, { FORBID_TAGS: FORBIDDEN_TAGS });
  const fragment = DOMPurify.sanitize(html, { ...HOSTILE, RETURN_DOM_FRAGMENT: true });
  if (!fragment) return "";
  fragment.querySelectorAll("img").forEach((img) => {
    if (!httpsOnly(img.getAttribute("src"))) img.remove();
  });
  const holder = document.createElement("div");
  holder.append(fragment);
  return holder.innerHTML;
}

// Outside text (a build's name from its manifest) set into a Markdown message: it shows as the
// very characters it holds, never as markup, a link or a picture. Every punctuation mark gets
// its escape and line breaks become blanks, so nothing in it starts a block either.
export function markdownText(text: string): string {
  return String(text ?? "")
    .replace(/[\r\n]+/g, " ")
    .replace(/[!-\/:-@\[-`{-~]/g, (c) => `\\${c}`);
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const EXTERNAL = /^(https?:|mailto:|tel:)/i;

// What a click (or middle click) on something inside a link does: the link never navigates the
// view; an absolute web address goes to the system's browser, anything else is swallowed.
export function linkActivation(event: Event, root: Element, open: (url: string) => unknown = openExternal): void {
  const anchor = (event.target as Element | null)?.closest?.("a");
  if (!anchor || !root.contains(anchor)) return;
  event.preventDefault();
  event.stopPropagation();
  if (event.type !== "click" && !(event instanceof MouseEvent && event.button === 1)) return;
  const href = (anchor.getAttribute("href") ?? "").trim();
  if (EXTERNAL.test(href)) open(href);
}

// The same for an element outside the components' control. Returns the remover.
export function interceptLinks(root: HTMLElement, open: (url: string) => unknown = openExternal): () => void {
  const handler = (event: Event) => linkActivation(event, root, open);
  root.addEventListener("click", handler);
  root.addEventListener("auxclick", handler);
  return () => {
    root.removeEventListener("click", handler);
    root.removeEventListener("auxclick", handler);
  };
}

export function openExternal(url: string): void {
  openUrl(url).catch((e) => void log("warn", `Could not open ${url}: ${String(e)}`).catch(() => undefined));
}
