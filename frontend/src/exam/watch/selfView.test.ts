// The self-view's crop: the middle of the camera's picture, never stretched.
import { describe, expect, it } from "vitest";
import { coverCrop } from "./selfView";

describe("coverCrop", () => {
  it.each([
    { name: "a picture of the view's shape is taken whole", from: [640, 480], to: [160, 120], crop: { sx: 0, sy: 0, sw: 640, sh: 480 } },
    { name: "a wide picture loses its sides", from: [1280, 720], to: [160, 120], crop: { sx: 160, sy: 0, sw: 960, sh: 720 } },
    { name: "a tall picture loses its top and bottom", from: [480, 640], to: [320, 240], crop: { sx: 0, sy: 140, sw: 480, sh: 360 } },
    { name: "a picture smaller than the view is enlarged whole", from: [80, 60], to: [320, 240], crop: { sx: 0, sy: 0, sw: 80, sh: 60 } },
  ])("$name", ({ from, to, crop }) => {
    expect(coverCrop(from[0], from[1], to[0], to[1])).toEqual(crop);
  });
});
