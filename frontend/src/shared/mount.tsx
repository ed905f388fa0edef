import type { ComponentChild } from "preact";
import { render } from "preact";
import { RootLayout } from "./components/TitleBar";

// Renders a page inside the root layout, in place of the page file's static content (the loading
// overlay that shows before any script has run).
export function mountPage(page: ComponentChild, container: HTMLElement | null = document.getElementById("app")): void {
  if (!container) throw new Error("the page has no #app element");
  container.replaceChildren();
  render(<RootLayout>{page}</RootLayout>, container);
}
