// @vitest-environment happy-dom
// Images in rich text: those of the upload area on a mock core, shown from the core's addresses within the
// page's budget, their text in place of those past it, and every image let go when the text goes; data:
// images held to the same budget.
import { afterEach, expect, it } from "vitest";
import { bytesToBase64 } from "../format/base64";
import { EXAM_BASE_URL } from "../services/bases";
import { createRichTextAssets } from "../services/richTextAssets";
import { mount, unmountAll, waitUntil } from "../test/render";
import { RichText } from "./RichText";

afterEach(unmountAll);

const image = (key: string, alt: string) => `<img src="${EXAM_BASE_URL}/uploads/rich-text?key=${key}" alt="${alt}">`;

it("shows the images the budget holds, the text of the others, and lets them all go with the text", async () => {
  const asked: string[] = [];
  const live = new Set<string>();
  const assets = createRichTextAssets(
    async (key) => {
      asked.push(key);
      const url = `ovaro://localhost/.fetched/fetch_rich_text_asset?key=${key}`;
      live.add(url);
      return { url, bytes: 4, decode: async () => {}, release: () => live.delete(url) };
    },
    { atOnce: 2, images: 2, bytes: 1000 },
  );
  const html = `<p>Label the parts.</p><p>${image("one", "Cell diagram")}${image("two", "Membrane")}${image("three", "Nucleus")}${image("four", "")}</p>`;
  const view = mount(<RichText html={html} assets={assets} />);

  await waitUntil(() => expect(view.container.querySelectorAll(".image-text")).toHaveLength(2));
  const shown = [...view.container.querySelectorAll("img")];
  // Each in CORS mode, as the core's address was loaded: the same load, and one the core serves.
  expect(shown.map((img) => [img.alt, img.getAttribute("src"), img.crossOrigin])).toEqual([
    ["Cell diagram", "ovaro://localhost/.fetched/fetch_rich_text_asset?key=one", "anonymous"],
    ["Membrane", "ovaro://localhost/.fetched/fetch_rich_text_asset?key=two", "anonymous"],
  ]);
  const texts = [...view.container.querySelectorAll(".image-text")];
  expect(texts.map((text) => [text.getAttribute("role"), text.getAttribute("aria-label"), text.textContent])).toEqual([
    ["img", "Nucleus", "Nucleus"],
    ["img", "Image not shown", "Image not shown"],
  ]);
  expect(view.text()).toContain("Label the parts.");
  // The budget was full once two had come: the others were never asked for.
  expect(asked).toEqual(["one", "two"]);
  expect(live.size).toBe(2);

  view.unmount();
  expect(live.size).toBe(0);
});

// A PNG's signature and header, stating its size: all the page reads of a picture before showing it.
function pngAddress(width: number, height: number): string {
  const header = new Uint8Array(33);
  const data = new DataView(header.buffer);
  header.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  data.setUint32(8, 13);
  header.set([0x49, 0x48, 0x44, 0x52], 12);
  data.setUint32(16, width);
  data.setUint32(20, height);
  header.set([8, 6, 0, 0, 0], 24);
  return `data:image/png;base64,${bytesToBase64(header)}`;
}

it("holds data: images to the page's budget by the size their header states, before the web view has them", async () => {
  const huge = pngAddress(16000, 16000);
  const small = pngAddress(2, 2);
  // Written as a writer may: the Base64 broken over lines, which the web view reads past.
  const smallWrapped = `${small.slice(0, 40)}\n${small.slice(40)}`;
  const drawing = `data:image/svg+xml;base64,${btoa('<svg xmlns="http://www.w3.org/2000/svg" width="16000" height="16000"/>')}`;
  const html = `<p><img src="${huge}" alt="Huge figure"><img src="${smallWrapped}" alt="Small figure"><img src="${drawing}" alt="Drawing"></p>`;
  // The app's own budget, as every page has it.
  const view = mount(<RichText html={html} />);

  await waitUntil(() => expect(view.container.querySelector(".asset-missing")).not.toBeNull());
  await waitUntil(() => expect(view.container.querySelector("img[alt='Small figure']")?.getAttribute("src")).toBe(small));
  // 16000 x 16000 pixels would take a gigabyte: its text stands in its place.
  expect([...view.container.querySelectorAll(".image-text")].map((text) => text.textContent)).toEqual(["Huge figure"]);
  // A picture whose size its header does not state is not given to the web view.
  const missing = view.container.querySelector("img.asset-missing");
  expect([missing?.getAttribute("alt"), missing?.hasAttribute("src")]).toEqual(["Drawing", false]);
  expect(view.container.innerHTML).not.toContain(huge.slice(22));
});
