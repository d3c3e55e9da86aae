// A field's border is its only edge, as a radio's or a checkbox's ring is: in both themes the colour their rules
// draw it in stands out 3:1
// at least from each background a field sits on (a card, the page, a raised panel), as a student with low
// vision needs it to find the field at all.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const css = readFileSync(new URL("./app.css", import.meta.url), "utf8");

// The variables of the first `:root` block at or after `from`.
function rootVariables(from: number): Map<string, string> {
  const start = css.indexOf(":root {", from);
  const block = css.slice(start, css.indexOf("}", start));
  return new Map([...block.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map(([, name, value]) => [name, value.trim()]));
}

const light = rootVariables(0);
// The dark theme sets again what differs and keeps the rest.
const dark = new Map([...light, ...rootVariables(css.indexOf("@media (prefers-color-scheme: dark)"))]);

// Relative luminance and contrast ratio as WCAG defines them.
function luminance(hex: string): number {
  const channel = (at: number) => {
    const value = parseInt(hex.slice(at, at + 2), 16) / 255;
    return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}
function contrast(one: string, other: string): number {
  const [lighter, darker] = [luminance(one), luminance(other)].sort((a, b) => b - a);
  return (lighter + 0.05) / (darker + 0.05);
}

// The variables the edges are drawn in: the fields' border, and the ring of radios and checkboxes.
const edges = [
  ["a field's border", /:where\(input[^{]*\{[^}]*\bborder: 1px solid var\((--[\w-]+)\)/],
  ["a radio's or checkbox's ring", /input\[type=checkbox\], input\[type=radio\] \{[^}]*\bborder: 2px solid var\((--[\w-]+)\)/],
].map(([what, rule]) => [what, (rule as RegExp).exec(css)?.[1] ?? "(none)"] as const);

describe.each([
  ["light", light],
  ["dark", dark],
])("the %s theme", (_, variables) => {
  describe.each(edges)("%s", (_what, edge) => {
    it.each(["--surface", "--bg", "--surface-2"])("against %s", (background) => {
      const colours = [variables.get(edge), variables.get(background)];
      expect(colours.every((colour) => /^#[0-9a-f]{6}$/i.test(colour ?? "")), `${edge}, ${background}: ${colours.join(", ")}`).toBe(true);
      const [border, behind] = colours as string[];
      expect(contrast(border, behind), `${edge} ${border} on ${background} ${behind}`).toBeGreaterThanOrEqual(3);
    });
  });
});
