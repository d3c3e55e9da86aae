// @vitest-environment happy-dom
// Which images of a grade's page the core is asked to keep for offline reading: every upload-area image
// its questions and comments show, each once, and nothing from elsewhere.
import { describe, expect, it } from "vitest";
import { EXAM_BASE_URL } from "../services/bases";
import { imageKeys } from "./keptImages";

const upload = (key: string) => `${EXAM_BASE_URL}/uploads/rich-text?key=${encodeURIComponent(key)}`;

describe("the images a page keeps", () => {
  it.each([
    ["a question's image", [{ html: `<p>Label it</p><img src="${upload("rich-text/cell.png")}" alt="Cell">` }], ["rich-text/cell.png"]],
    [
      "one image in two questions, once",
      [{ html: `<img src="${upload("rich-text/cell.png")}">` }, { html: `<p><img src="${upload("rich-text/cell.png")}"></p>` }],
      ["rich-text/cell.png"],
    ],
    ["an image of a comment", [{ markdown: `See ![the diagram](${upload("rich-text/see me.png")})` }], ["rich-text/see me.png"]],
    ["images from elsewhere", [{ html: `<img src="https://elsewhere.example/a.png"><img src="data:image/png;base64,AA==">` }], []],
    ["texts without images", [{ html: "<p>Which structure?</p>" }, { markdown: "Good work." }, {}], []],
  ])("%s", (_, texts, keys) => {
    expect(imageKeys(texts)).toEqual(keys);
  });
});
