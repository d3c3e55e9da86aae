// @vitest-environment happy-dom
// Upload-area images of service rich text are never asked of the service by the web view: each is shown
// from the data URL the core fetched for its key; other images stay as they are.
import { afterEach, expect, it, vi } from "vitest";
import { mount, unmountAll, waitUntil } from "../test/render";
import { holdUploadImages, RichText } from "./RichText";

const BASE = "https://exam.example/api";
const keyOf = (src: string) => (src.startsWith(`${BASE}/uploads/rich-text?key=`) ? decodeURIComponent(src.split("key=")[1]) : null);

afterEach(() => {
  unmountAll();
});

it.each([
  [`<p><img src="${BASE}/uploads/rich-text?key=rt%2Fcell.png" alt="Cell"></p>`, `<p><img alt="Cell" data-rich-text-key="rt/cell.png"></p>`],
  [`<p><img src="https://cdn.example/a.png" alt="A"></p>`, `<p><img src="https://cdn.example/a.png" alt="A"></p>`],
  ["<p>No picture</p>", "<p>No picture</p>"],
])("%s is shown as %s", (html, held) => {
  expect(holdUploadImages(html, keyOf)).toBe(held);
});

it("fills each held image with the data URL of its key and leaves a failed one with its text", async () => {
  const asset = vi.fn(async (key: string) => {
    if (key.endsWith("missing.png")) throw new Error("rich-text asset HTTP 404");
    return `data:image/png;base64,${btoa(key)}`;
  });
  const html = '<p><img src="/uploads/rich-text/cell.png" alt="Cell"><img src="/uploads/rich-text/missing.png" alt="Gone"></p>';
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const page = mount(<RichText html={html} asset={asset} />);
  const images = () => [...page.container.querySelectorAll("img")];
  await waitUntil(() => expect(images()[0].getAttribute("src")).toBe(`data:image/png;base64,${btoa("uploads/rich-text/cell.png")}`));
  expect(images()[1].hasAttribute("src")).toBe(false);
  expect(images()[1].alt).toBe("Gone");
  // Asked by key (the real fetcher keeps each key once per page load).
  expect([...new Set(asset.mock.calls.map(([key]) => key))].sort()).toEqual(["uploads/rich-text/cell.png", "uploads/rich-text/missing.png"]);
});
