/// <reference types="node" />
// The build step runs on node, and so does its test: it reads the formula fonts' sheet as the build does.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";
import { woff2SourcesOnly } from "./fontSources";

const sheet = readFileSync(createRequire(import.meta.url).resolve("katex/dist/katex.min.css"), "utf8");

describe("woff2SourcesOnly", () => {
  it("keeps each formula font as woff2 alone, and every font of the sheet", () => {
    const faces = sheet.match(/@font-face\{/g)?.length ?? 0;
    expect(faces).toBeGreaterThan(15);
    const kept = woff2SourcesOnly(sheet);
    const urls = [...kept.matchAll(/url\(([^)]*)\)/g)].map((m) => m[1]);
    expect(urls.filter((url) => !url.endsWith(".woff2"))).toEqual([]);
    expect(urls).toHaveLength(faces);
    // Nothing but the font sources changed: every face is still there.
    expect(kept.replace(/src:[^;}]*/g, "")).toBe(sheet.replace(/src:[^;}]*/g, ""));
  });

  it.each([
    ["a list without woff2", "@font-face{font-family:A;src:url(a.woff) format('woff'),url(a.ttf) format('truetype')}"],
    ["a local font", "@font-face{font-family:B;src:local(B)}"],
    ["no font at all", ".src{color:red}"],
  ])("leaves %s as it is", (_name, css) => {
    expect(woff2SourcesOnly(css)).toBe(css);
  });

  it("keeps the woff2 entries of a spaced list", () => {
    expect(woff2SourcesOnly("@font-face { src: url(a.woff2) format( 'woff2' ), url(a.woff) format('woff'); }")).toBe(
      "@font-face { src:url(a.woff2) format( 'woff2' ); }",
    );
  });
});
