// Formulas in an element that already holds sanitised HTML: each text node with a formula is replaced by
// the text around it and the typeset formula. The typesetter is loaded only when a page shows a formula,
// with its style sheet and fonts.
import { splitMath } from "./math";

export type Typeset = (tex: string, display: boolean) => string;

// Text inside these is shown as written.
const LEFT_AS_WRITTEN = new Set(["CODE", "PRE", "SCRIPT", "STYLE", "TEXTAREA"]);

function textNodes(root: Element): Text[] {
  const found: Text[] = [];
  const walker = root.ownerDocument.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    let parent = node.parentElement;
    let written = false;
    while (parent && parent !== root) {
      written ||= LEFT_AS_WRITTEN.has(parent.tagName) || parent.classList.contains("katex");
      parent = parent.parentElement;
    }
    if (!written) found.push(node as Text);
  }
  return found;
}

// The pages' content policy lets no markup carry styles, and the typesetter positions its glyphs with
// style attributes: each is handed over through the element's style object, which the policy allows.
function styleThroughObject(root: Element): void {
  for (const element of root.querySelectorAll<HTMLElement>("[style]")) {
    const css = element.getAttribute("style") ?? "";
    element.removeAttribute("style");
    element.style.cssText = css;
  }
}

// Answers how many formulas were typeset.
export function typesetMathIn(root: Element, typeset: Typeset): number {
  let count = 0;
  for (const node of textNodes(root)) {
    const parts = splitMath(node.data);
    if (!parts.some((part) => part.math)) continue;
    const document = root.ownerDocument;
    const replacement = document.createDocumentFragment();
    for (const part of parts) {
      if (!part.math) {
        replacement.append(document.createTextNode(part.text));
        continue;
      }
      const holder = document.createElement(part.display ? "div" : "span");
      holder.className = part.display ? "math math-display" : "math";
      // The typesetter's own markup, built from the formula's text with untrusted commands refused.
      holder.innerHTML = typeset(part.text, part.display);
      styleThroughObject(holder);
      replacement.append(holder);
      count += 1;
    }
    node.replaceWith(replacement);
  }
  return count;
}

let typesetter: Promise<Typeset> | null = null;

// The typesetter and its style sheet, fetched once by the first page that needs them.
export function loadTypesetter(): Promise<Typeset> {
  typesetter ??= Promise.all([import("katex"), import("katex/dist/katex.min.css")]).then(([module]) => {
    const katex = module.default;
    return (tex: string, display: boolean) =>
      katex.renderToString(tex, { displayMode: display, throwOnError: false, trust: false, output: "htmlAndMathml" });
  });
  return typesetter;
}
