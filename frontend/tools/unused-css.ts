// Drops the style framework's and the icon font's rules that no page can use, at build time, so
// that the pages load a sheet of the rules they need and not the whole framework. Our own sheets
// stay whole.
//
// A rule stays when every class, id and element it names occurs in the pages' sources. Classes
// that the pages build at run time from a template such as `btn-${variant}` or `fa-${name}` are
// kept by taking every such prefix with every word of the sources, so "btn-" with "danger" or
// "fa-" with "gear" keeps `.btn-danger` and `.fa-gear`.
import fs from "node:fs";
import path from "node:path";
import type { Plugin as PostcssPlugin } from "postcss";
import purgecss from "@fullhuman/postcss-purgecss";

const WORD = /[A-Za-z0-9_-]+/g;
const TEMPLATE_PREFIX = /([A-Za-z0-9_-]*-)\$\{/g;

// Markdown from the launcher and from servers can hold any element, so element rules all stay.
const ELEMENTS = `html body div span p a img h1 h2 h3 h4 h5 h6 ul ol li dl dt dd table thead tbody tfoot tr
  th td caption colgroup col blockquote pre code kbd samp var hr br em strong b i u s del ins small sub sup
  mark abbr address figure figcaption details summary label input textarea select option optgroup
  button fieldset legend output progress meter form iframe svg canvas video audio main nav header footer
  section article aside template`.split(/\s+/);

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(full));
    else if (/\.(tsx?|html)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) out.push(full);
  }
  return out;
}

// Every word that a page's markup or script can give an element as a class, id or attribute.
export function usedWords(texts: readonly string[]): Set<string> {
  const words = new Set<string>(ELEMENTS);
  const prefixes = new Set<string>();
  for (const text of texts) {
    for (const m of text.matchAll(WORD)) words.add(m[0]);
    for (const m of text.matchAll(TEMPLATE_PREFIX)) if (m[1] !== "-") prefixes.add(m[1]);
  }
  const plain = [...words];
  for (const prefix of prefixes) for (const word of plain) words.add(prefix + word);
  return words;
}

// The PostCSS plugin for Vite's style pipeline. `root` is the front-end's folder.
export function dropUnusedFrameworkRules(root: string): PostcssPlugin {
  let words: string[] | undefined;
  const words_ = () => {
    if (!words) {
      const files = [...sourceFiles(path.join(root, "src")), ...fs.readdirSync(root).filter((f) => f.endsWith(".html")).map((f) => path.join(root, f))];
      words = [...usedWords(files.map((f) => fs.readFileSync(f, "utf8")))];
    }
    return words;
  };
  const inner = purgecss({
    content: [],
    defaultExtractor: () => words_(),
    contentFunction: () => [{ raw: " ", extension: "html" }],
    fontFace: true,
    keyframes: true,
  }) as PostcssPlugin & { OnceExit: NonNullable<PostcssPlugin["OnceExit"]> };
  return {
    postcssPlugin: "tervane-drop-unused-framework-rules",
    OnceExit(css, helpers) {
      const file = css.source?.input.file ?? "";
      if (!file.split(path.sep).includes("node_modules")) return;
      return inner.OnceExit(css, helpers);
    },
  };
}
