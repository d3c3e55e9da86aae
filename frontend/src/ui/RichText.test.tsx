// @vitest-environment happy-dom
// Upload-area images in rich text on a mock core: shown from the core's addresses within the page's
// budget, their text in place of those past it, and every image let go when the text goes.
import { afterEach, expect, it } from "vitest";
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
