import { describe, expect, it } from "vitest";
import { linkNotOpenedText } from "./linkNotOpened";

describe("the notice of a link no program opened", () => {
  it.each([
    [
      "a file of an announcement",
      { url: "http://127.0.0.1:8787/objects/materials/bio101-week1.pdf" },
      "This computer has no web browser to open the link. Its address is http://127.0.0.1:8787/objects/materials/bio101-week1.pdf",
    ],
    ["a support address", { url: "mailto:help@ovaro.test" }, "This computer has no e-mail program to open the link. Its address is mailto:help@ovaro.test"],
    ["no payload", null, "This computer has no web browser to open the link."],
    ["an address of the wrong type", { url: 7 }, "This computer has no web browser to open the link."],
    ["control characters", { url: "https://a.test/\u0007x\ny" }, "This computer has no web browser to open the link. Its address is https://a.test/xy"],
  ])("%s", (_, payload, expected) => {
    expect(linkNotOpenedText(payload)).toBe(expected);
  });

  it("cuts a long address", () => {
    const text = linkNotOpenedText({ url: `https://a.test/${"x".repeat(500)}` });
    expect(text.endsWith("x…")).toBe(true);
    expect(text.length).toBeLessThan(260);
  });
});
