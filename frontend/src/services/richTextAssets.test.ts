import { describe, expect, it, vi } from "vitest";
import { createRichTextAssets, richTextKey } from "./richTextAssets";

const BASE = "https://exam.example/api";

describe("images of the upload area", () => {
  it.each([
    ["https://exam.example/api/uploads/rich-text?key=rt%2Fq1.png", "rt/q1.png"],
    ["https://exam.example/api/uploads/rich-text/q1.png", "uploads/rich-text/q1.png"],
    ["https://exam.example/rich-text/2026/q2.png", "rich-text/2026/q2.png"],
    ["/api/uploads/rich-text/q3.png", "uploads/rich-text/q3.png"],
    ["https://exam.example/api/objects/q1.png", null],
    ["https://elsewhere.example/uploads/rich-text/q1.png", null],
    ["data:image/png;base64,AAAA", null],
  ])("%s → %s", (src, key) => {
    expect(richTextKey(src, BASE)).toBe(key);
  });
});

it("fetches each key once, shares concurrent requests, and tries a failed key again", async () => {
  const fetchAsset = vi.fn(async (key: string) => {
    if (key === "bad") throw new Error("rich-text asset HTTP 404");
    return `data:image/png;base64,${key}`;
  });
  const asset = createRichTextAssets(fetchAsset);
  const [a, b] = await Promise.all([asset("k1"), asset("k1")]);
  expect([a, b, await asset("k1")]).toEqual(["data:image/png;base64,k1", "data:image/png;base64,k1", "data:image/png;base64,k1"]);
  await expect(asset("bad")).rejects.toThrow("404");
  await expect(asset("bad")).rejects.toThrow("404");
  expect(fetchAsset.mock.calls.map(([key]) => key)).toEqual(["k1", "bad", "bad"]);
});
