// @vitest-environment happy-dom
// Upload-area images in rich text on a mock core: shown from blob: addresses within the page's budget,
// their text in place of those past it, and every address let go when the text goes.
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
  let made = 0;
  const assets = createRichTextAssets(
    async (key) => {
      asked.push(key);
      return new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: "image/png" });
    },
    { atOnce: 2, images: 2, bytes: 1000 },
    {
      create: () => {
        const url = `blob:ovaro://localhost/${(made += 1)}`;
        live.add(url);
        return url;
      },
      revoke: (url) => live.delete(url),
    },
  );
  const html = `<p>Label the parts.</p><p>${image("one", "Cell diagram")}${image("two", "Membrane")}${image("three", "Nucleus")}${image("four", "")}</p>`;
  const view = mount(<RichText html={html} assets={assets} />);

  await waitUntil(() => expect(view.container.querySelectorAll(".image-text")).toHaveLength(2));
  const shown = [...view.container.querySelectorAll("img")];
  expect(shown.map((img) => [img.alt, img.getAttribute("src")?.startsWith("blob:")])).toEqual([
    ["Cell diagram", true],
    ["Membrane", true],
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
