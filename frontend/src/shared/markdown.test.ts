// @vitest-environment jsdom
// (jsdom, not happy-dom: the sanitiser walks the DOM in ways happy-dom gets wrong, letting scripts through.)
import { describe, expect, it, vi } from "vitest";
import { interceptLinks, markdownText, renderMarkdown } from "./markdown";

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

describe("renderMarkdown of a server's text", () => {
  const hostile = (text: string) => {
    const div = document.createElement("div");
    div.innerHTML = renderMarkdown(text, { hostile: true });
    return div;
  };

  it("drops what could restyle, cover or leave the page, and pictures not fetched over https", () => {
    const div = hostile(
      '<div style="position:fixed;inset:0" class="modal show" id="auth-table">cover</div>\n\n' +
        '<iframe src="https://a.example/"></iframe><object data="x.swf"></object><embed src="x.swf"><form><input name="p"></form>\n\n' +
        '![ok](https://img.example/a.png) ![plain](http://img.example/b.png) ![rel](/c.png) <img src="data:image/png;base64,AAAA"> <img src="https://img.example/d.png" srcset="http://img.example/e.png 2x">\n\n' +
        '[![pic](https://img.example/f.png)](https://site.example/) [**bold**](mailto:a@b.example)',
    );
    expect(div.querySelector("[style], [class], [id], iframe, object, embed, form, input, [srcset]")).toBeNull();
    expect(div.textContent).toContain("cover");
    expect([...div.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual(["https://img.example/a.png", "https://img.example/d.png", "https://img.example/f.png"]);
    expect(div.querySelector('a[href="https://site.example/"] img')).not.toBeNull();
  });

  it("keeps the page's own texts' classes and pictures when they are not a server's", () => {
    const div = rendered('<span class="x">a</span> ![p](/c.png)');
    expect(div.querySelector(".x")).not.toBeNull();
    expect(div.querySelector("img")?.getAttribute("src")).toBe("/c.png");
  });
});

describe("markdownText", () => {
  it("shows outside text as its own characters inside a message, never as markup", () => {
    const names = [
      '<img src="https://127.0.0.1/p.png"><a href="https://127.0.0.1/" style="position:fixed;inset:0">x</a>',
      "![p](https://127.0.0.1/p.png) [Cancel](https://127.0.0.1/)",
      "https://127.0.0.1/ www.example.org <https://127.0.0.1/>",
      "**bold** _it_ `code` ~~del~~ \\ &amp; &lt;b&gt;",
      "# Heading\n\n- item\n1. item\n> quote\n| a | b |\n|---|---|",
      "Build 1.0 (final)!",
    ];
    for (const name of names) {
      const div = rendered(`Are you sure you want to clear the game cache for ${markdownText(name)}?`);
      expect(div.querySelectorAll("*:not(p)"), name).toHaveLength(0);
      expect(div.textContent?.trim(), name).toBe(`Are you sure you want to clear the game cache for ${name.replace(/\n+/g, " ")}?`);
    }
  });
});
