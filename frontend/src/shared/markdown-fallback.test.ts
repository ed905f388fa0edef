// @vitest-environment happy-dom
// happy-dom lacks what the sanitiser needs, as an odd web view might: the text must then come out
// as plain text, never as unchecked markup.
import { expect, it } from "vitest";
import DOMPurify from "dompurify";
import { renderMarkdown } from "./markdown";

it("shows plain text where the sanitiser cannot run", () => {
  expect(DOMPurify.isSupported).toBe(false);
  expect(renderMarkdown('**hi** <script>x()</script> "q"')).toBe("**hi** &#60;script&#62;x()&#60;/script&#62; &#34;q&#34;");
});
