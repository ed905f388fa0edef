import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import postcss from "postcss";
import { afterAll, describe, expect, it } from "vitest";
import { dropUnusedFrameworkRules } from "./unused-css";

// A front-end folder of its own: sources that build classes at run time, and a framework sheet.
const root = fs.mkdtempSync(path.join(os.tmpdir(), "unused-css-"));
fs.mkdirSync(path.join(root, "src"));
fs.writeFileSync(path.join(root, "index.html"), `<div id="app" class="loading-screen"></div>`);
fs.writeFileSync(path.join(root, "src", "Button.tsx"), [
  "export const Button = ({ variant }: { variant: string }) => <button class={`btn btn-${variant}`} />;",
  "export const Icon = ({ name }: { name: string }) => <i class={`fa-solid fa-${name}`} />;",
  `export const danger = () => <Button variant="danger" />;`,
  `export const gear = () => <Icon name="gear" />;`,
].join("\n"));
// Only tests name this class: it must not keep a rule.
fs.writeFileSync(path.join(root, "src", "Button.test.tsx"), `const x = "only-in-a-test";`);
afterAll(() => fs.rmSync(root, { recursive: true, force: true }));

const FRAMEWORK = `
.btn { padding: 1px }
.btn-danger { color: red }
.btn-warning { color: orange }
.fa-solid { font-family: "Solid" }
.fa-gear::before { content: "g" }
.fa-house::before { content: "h" }
.loading-screen .spinner { color: blue }
.loading-screen { color: green }
.only-in-a-test { color: pink }
.btn:not(.btn-danger):hover { color: black }
table > thead th { border: 0 }
blockquote { margin: 0 }
@keyframes used-spin { to { transform: rotate(1turn) } }
@keyframes unused-fade { to { opacity: 0 } }
.btn-danger { animation: used-spin 1s }
@font-face { font-family: "Solid"; src: url(solid.woff2) }
@font-face { font-family: "Brands"; src: url(brands.woff2) }
`;

async function purge(css: string, from: string) {
  const out = await postcss([dropUnusedFrameworkRules(root)]).process(css, { from });
  const selectors: string[] = [];
  out.root.walkRules((r) => { if (r.parent?.type !== "atrule") selectors.push(r.selector); });
  const at: string[] = [];
  out.root.walkAtRules((a) => { at.push(a.name === "font-face" ? `font-face ${a.toString().match(/font-family: "(\w+)"/)?.[1]}` : `${a.name} ${a.params}`); });
  return { selectors, at };
}

describe("dropping the framework's unused rules", () => {
  it("keeps what the sources name, classes built from templates included, and drops the rest", async () => {
    const { selectors, at } = await purge(FRAMEWORK, path.join(root, "node_modules", "framework", "all.css"));
    expect(selectors).toEqual([
      ".btn", ".btn-danger", ".fa-solid", ".fa-gear::before", ".loading-screen",
      ".btn:not(.btn-danger):hover", "table > thead th", "blockquote", ".btn-danger",
    ]);
    expect(at).toEqual(["keyframes used-spin", "font-face Solid"]);
  });

  it("leaves the pages' own sheets whole", async () => {
    const { selectors, at } = await purge(FRAMEWORK, path.join(root, "src", "own.css"));
    expect(selectors).toContain(".fa-house::before");
    expect(selectors).toContain(".only-in-a-test");
    expect(at).toContain("keyframes unused-fade");
    expect(at).toContain("font-face Brands");
  });
});
