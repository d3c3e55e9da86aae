// @vitest-environment happy-dom
// Rich text rules: which text holds formulas, formulas typeset where they stand (and nowhere else), and
// upload-area images handed to the core by key instead of being fetched by the web view. (The sanitiser
// itself is not tried here: the test DOM does not parse as a browser does.)
import { describe, expect, it } from "vitest";
import { hasMath, splitMath } from "../format/math";
import { typesetMathIn } from "../format/mathRender";
import { markdownToSafeHtml, withAssetKeys } from "../format/safeHtml";
import { richTextKey } from "./richTextAssets";

describe("formulas in text", () => {
  it.each([
    ["About \\(6.4 \\times 10^{9}\\) pairs", [["About ", false], ["6.4 \\times 10^{9}", true], [" pairs", false]]],
    ["$$E = mc^2$$", [["E = mc^2", true]]],
    ["\\[ a^2 + b^2 \\] holds", [["a^2 + b^2", true], [" holds", false]]],
    ["where $x_1$ is", [["where ", false], ["x_1", true], [" is", false]]],
    ["It costs $5 and $10.", [["It costs $5 and $10.", false]]],
    ["a \\$ sign and $ x$", [["a $ sign and $ x$", false]]],
    ["an open \\( without end", [["an open \\( without end", false]]],
    ["empty $$$$ pair", [["empty $$$$ pair", false]]],
  ])("%s", (text, expected) => {
    expect(splitMath(text).map((part) => [part.text, part.math])).toEqual(expected);
  });

  it("tells display formulas from inline ones", () => {
    expect(splitMath("$$a$$ \\(b\\) \\[c\\] $d$").filter((p) => p.math).map((p) => [p.text, p.display])).toEqual([
      ["a", true],
      ["b", false],
      ["c", true],
      ["d", false],
    ]);
    expect(hasMath("Plain text, $3 only.")).toBe(false);
  });

  it("typesets formulas in the text and leaves code and attributes alone", () => {
    const root = document.createElement("div");
    root.innerHTML = '<p title="\\(t\\)">Mass \\(m\\) and <em>$v$</em></p><pre>\\(kept\\)</pre><code>$y$</code>';
    const count = typesetMathIn(root, (tex, display) => `<b data-tex="${tex}" data-display="${display}">typeset</b>`);
    expect(count).toBe(2);
    expect([...root.querySelectorAll("b")].map((b) => b.dataset.tex)).toEqual(["m", "v"]);
    expect(root.querySelector("pre")?.textContent).toBe("\\(kept\\)");
    expect(root.querySelector("code")?.textContent).toBe("$y$");
    expect(root.querySelector("p")?.getAttribute("title")).toBe("\\(t\\)");
    expect(root.querySelector("p")?.textContent).toBe("Mass typeset and typeset");
    // Typeset once: a second pass finds nothing left.
    expect(typesetMathIn(root, () => "again")).toBe(0);
  });
});

describe("upload-area images", () => {
  const BASE = "https://exam.example/api";
  const keyOf = (src: string) => richTextKey(src, BASE);

  it("names the key instead of the address, a data: image by its address, keeps the app's own images, and puts the text of any other in its place", () => {
    const html = withAssetKeys(
      '<p>See <img src="https://exam.example/api/uploads/rich-text?key=rich-text/q1.png" alt="Diagram">' +
        '<img src="https://elsewhere.example/x.png" alt="Other"><img src="//tracker.example/pixel.gif">' +
        '<img src="http://exam.example/api/other.png" alt="Not the upload area">' +
        '<img src="x"><img src="data:image/png;base64,iVBORw0KGgo=" alt="Inline"></p>',
      keyOf,
    );
    const root = document.createElement("div");
    root.innerHTML = html;
    const images = [...root.querySelectorAll("img")];
    expect(images.map((image) => [image.getAttribute("src"), image.dataset.assetKey ?? null, image.alt])).toEqual([
      [null, "rich-text/q1.png", "Diagram"],
      ["x", null, ""],
      // Not loaded by the web view until the page's budget has room for it.
      [null, "data:image/png;base64,iVBORw0KGgo=", "Inline"],
    ]);
    expect(root.textContent).toBe("See OtherNot the upload area");
  });

  it("does the same in Markdown, where typed line breaks are kept", () => {
    const html = markdownToSafeHtml("First line\nsecond ![Cell](https://exam.example/rich-text/c.png)", keyOf);
    expect(html).toContain("<br>");
    expect(html).toContain('data-asset-key="rich-text/c.png"');
    expect(html).not.toContain("https://exam.example/rich-text/c.png");
  });
});
