// @vitest-environment jsdom
// (jsdom, not happy-dom: the sanitiser walks the DOM in ways happy-dom gets wrong, letting scripts through.)
import { describe, expect, it, vi } from "vitest";
import { interceptLinks, renderMarkdown } from "./markdown";

function rendered(text: string) {
  const div = document.createElement("div");
  div.innerHTML = renderMarkdown(text);
  return div;
}

describe("renderMarkdown", () => {
  it("renders emphasis, tables and strikethrough, and keeps single line breaks inside a paragraph", () => {
    const div = rendered("a **b**\nc ~~d~~\n\n| x | y |\n|---|---|\n| 1 | 2 |");
    expect(div.querySelector("strong")?.textContent).toBe("b");
    expect(div.querySelector("del")?.textContent).toBe("d");
    expect(div.querySelectorAll("td")).toHaveLength(2);
    expect(div.querySelector("br")).toBeNull();
    expect(div.querySelector("p")?.textContent).toBe("a b\nc d");
  });

  it("removes scripts, handlers, forms and script addresses", () => {
    const div = rendered(
      'Hi <script>alert(1)</script><img src="x.png" onerror="alert(2)"> [bad](javascript:alert(3)) <a href="https://ok.example/" onclick="alert(4)">ok</a>\n\n<form action="https://elsewhere.example/"><button>go</button></form><iframe src="https://x.example/"></iframe>',
    );
    expect(div.querySelector("script, form, button, iframe")).toBeNull();
    expect(div.innerHTML).not.toMatch(/onerror|onclick|javascript:/i);
    expect(div.querySelector("img")?.getAttribute("src")).toBe("x.png");
    expect(div.querySelector('a[href="https://ok.example/"]')?.textContent).toBe("ok");
  });
});

describe("interceptLinks", () => {
  it("hands absolute web addresses to the opener and never lets a link navigate", () => {
    const root = document.createElement("div");
    root.innerHTML = '<p><a href="https://ex.example/a?b=c"><em>go</em></a> <a href="/local">local</a> <a href="mailto:x@y.example">mail</a></p>';
    document.body.appendChild(root);
    const opened: string[] = [];
    const remove = interceptLinks(root, (url) => opened.push(url));
    const clicks = [...root.querySelectorAll("em, a[href='/local'], a[href^='mailto']")].map((el) => {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true });
      el.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(clicks).toEqual([true, true, true]);
    expect(opened).toEqual(["https://ex.example/a?b=c", "mailto:x@y.example"]);
    remove();
    const after = new MouseEvent("click", { bubbles: true, cancelable: true });
    root.querySelector("a")!.dispatchEvent(after);
    expect(opened).toHaveLength(2);
    root.remove();
  });

  it("opens a middle-clicked link too", () => {
    const root = document.createElement("div");
    root.innerHTML = '<a href="https://ex.example/">x</a>';
    const open = vi.fn();
    interceptLinks(root, open);
    const event = new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 });
    root.querySelector("a")!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(open).toHaveBeenCalledWith("https://ex.example/");
  });
});
