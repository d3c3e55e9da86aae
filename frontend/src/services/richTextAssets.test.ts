import { describe, expect, it, vi } from "vitest";
import { bytesToBase64 } from "../format/base64";
import { JPEG_5X3, STRAY_BYTES, withStrayBytes } from "../test/jpeg";
import { createRichTextAssets, loadDataImage, richTextKey, type AssetLimits, type LoadedAsset } from "./richTextAssets";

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

// A mock of the core: each key answers an image costing the bytes its name ends with ("a:4" costs 4), when
// the test lets it; "bad" keys fail. `live` holds the addresses loaded and not let go; `decoding` the keys
// whose decoding was asked for, done at once but for "slow" keys, whose decoding ends when the test lets it.
function mockCore() {
  const calls: { key: string; answer: () => void }[] = [];
  const live = new Set<string>();
  const decoding: { key: string; done: () => void }[] = [];
  let made = 0;
  const loadAsset = vi.fn(
    (key: string) =>
      new Promise<LoadedAsset>((resolve, reject) => {
        let answered = false;
        const answer = () => {
          if (answered) return;
          answered = true;
          if (key.startsWith("bad")) return reject(new Error("rich-text asset HTTP 404"));
          const url = `${LOADED}${(made += 1)}`;
          live.add(url);
          resolve({
            url,
            bytes: Number(key.split(":")[1] ?? 1),
            decode: () =>
              new Promise<void>((done) => {
                decoding.push({ key, done });
                if (!key.startsWith("slow")) done();
              }),
            release: () => expect(live.delete(url)).toBe(true),
          });
        };
        calls.push({ key, answer });
      }),
  );
  const asked = () => calls.map((call) => call.key);
  const decoded = () => decoding.map((decode) => decode.key);
  // Answers every request and decodes every image so far, and those they let in, until none is waiting.
  let answered = 0;
  let finished = 0;
  const answerAll = async () => {
    await settle();
    while (answered < calls.length || finished < decoding.length) {
      if (answered < calls.length) calls[(answered += 1) - 1].answer();
      else decoding[(finished += 1) - 1].done();
      await settle();
    }
  };
  return { loadAsset, calls, asked, decoding, decoded, answerAll, live };
}

const LOADED = "ovaro://localhost/.fetched/";
const loaded = new RegExp(`^${LOADED}`);

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function assetsWith(limits: AssetLimits) {
  const core = mockCore();
  return { core, assets: createRichTextAssets(core.loadAsset, limits) };
}

describe("the page's budget of images", () => {
  it("asks the core for two at a time, in order, and nothing more for a view that has gone", async () => {
    const { core, assets } = assetsWith({ atOnce: 2, images: 100, bytes: 1000 });
    const view = assets.view();
    const shown = ["a:1", "b:1", "c:1", "d:1", "e:1"].map((key) => view.show(key));
    await settle();
    expect(core.asked()).toEqual(["a:1", "b:1"]);
    core.calls[0].answer();
    await expect(shown[0]).resolves.toMatch(loaded);
    await settle();
    expect(core.asked()).toEqual(["a:1", "b:1", "c:1"]);

    view.release();
    await core.answerAll();
    expect(core.asked()).toEqual(["a:1", "b:1", "c:1"]);
    expect(await Promise.all(shown.slice(1))).toEqual([null, null, null, null]);
    expect(core.live.size).toBe(0);
  });

  it("holds at most its images and bytes; the rest are not shown; room comes back when a view goes", async () => {
    const { core, assets } = assetsWith({ atOnce: 2, images: 3, bytes: 10 });
    const counted = assets.view();
    const byCount = ["a:1", "b:1", "c:1", "d:1"].map((key) => counted.show(key));
    await core.answerAll();
    expect((await Promise.all(byCount)).map((url) => url !== null)).toEqual([true, true, true, false]);
    counted.release();
    expect(core.live.size).toBe(0);

    // 4 + 4 fit in 10 bytes, the third 4 does not and is let go at once; after it nothing more is loaded
    // until room comes back (the one asked for while it came is let go too).
    const sized = assets.view();
    const bySize = ["e:4", "f:4", "g:4", "h:1", "i:1"].map((key) => sized.show(key));
    await core.answerAll();
    expect((await Promise.all(bySize)).map((url) => url !== null)).toEqual([true, true, false, false, false]);
    expect(core.asked().slice(4)).toEqual(["e:4", "f:4", "g:4", "h:1"]);
    expect(core.live.size).toBe(2);
    // Decoding costs the pixels: only the images held were decoded.
    expect(core.decoded()).toEqual(["a:1", "b:1", "c:1", "e:4", "f:4"]);

    sized.release();
    expect(core.live.size).toBe(0);
    const again = assets.view();
    const shownAgain = again.show("h:1");
    await core.answerAll();
    await expect(shownAgain).resolves.toMatch(loaded);
  });

  it("decodes an image only once the budget holds it, and gives it to a view only then", async () => {
    const { core, assets } = assetsWith({ atOnce: 2, images: 10, bytes: 100 });
    const view = assets.view();
    let given: string | null = null;
    const shown = [view.show("slow:40").then((url) => (given = url)), view.show("huge:4000000000")];
    await settle();
    core.calls[0].answer();
    core.calls[1].answer();
    await settle();
    // Past the budget by its size alone: let go, never decoded, its text shown instead.
    await expect(shown[1]).resolves.toBeNull();
    expect(core.decoded()).toEqual(["slow:40"]);
    expect(given).toBeNull();
    // A second view asking meanwhile waits for the decode as well, on the same request.
    const other = assets.view();
    let givenOther: string | null = null;
    const otherShown = other.show("slow:40").then((url) => (givenOther = url));
    await settle();
    expect(givenOther).toBeNull();
    core.decoding[0].done();
    await expect(shown[0]).resolves.toMatch(loaded);
    await otherShown;
    expect(givenOther).toBe(given);
    expect(core.asked().filter((key) => key === "slow:40")).toHaveLength(1);
    expect(core.live.size).toBe(1);
    view.release();
    other.release();
    expect(core.live.size).toBe(0);
  });

  it("refuses an image past the whole budget by itself and still shows the ones after it", async () => {
    const { core, assets } = assetsWith({ atOnce: 1, images: 10, bytes: 100 });
    const view = assets.view();
    const shown = ["huge:4000000000", "a:4", "b:101"].map((key) => view.show(key));
    await core.answerAll();
    expect((await Promise.all(shown)).map((url) => url !== null)).toEqual([false, true, false]);
    expect(core.asked()).toEqual(["huge:4000000000", "a:4", "b:101"]);
    expect(core.decoded()).toEqual(["a:4"]);
    view.release();
    expect(core.live.size).toBe(0);
  });

  it("shares a key among views in one request and one address, kept until the last view goes", async () => {
    const { core, assets } = assetsWith({ atOnce: 2, images: 10, bytes: 100 });
    const first = assets.view();
    const second = assets.view();
    const both = [first.show("k:2"), second.show("k:2")];
    await core.answerAll();
    const [a, b] = await Promise.all(both);
    expect(a).toMatch(loaded);
    expect(b).toBe(a);
    await expect(first.show("k:2")).resolves.toBe(a);
    expect(core.asked()).toEqual(["k:2"]);

    first.release();
    expect(core.live).toEqual(new Set([a]));
    second.release();
    expect(core.live.size).toBe(0);
  });

  it("passes a failure on and asks again for the next view", async () => {
    const { core, assets } = assetsWith({ atOnce: 2, images: 10, bytes: 100 });
    for (let round = 0; round < 2; round += 1) {
      const failing = expect(assets.view().show("bad:1")).rejects.toThrow("rich-text asset HTTP 404");
      await core.answerAll();
      await failing;
    }
    expect(core.asked()).toEqual(["bad:1", "bad:1"]);
    // A failure gives its place back: the next request still goes.
    const after = assets.view().show("ok:1");
    await core.answerAll();
    await expect(after).resolves.toMatch(loaded);
  });
});

// A data: picture is judged by its header before the web view has its bytes: one the core would show from
// the upload area is shown here too, and one whose header never comes is not.
describe("a data: picture", () => {
  const address = (bytes: Uint8Array) => `data:image/jpeg;base64,${bytesToBase64(bytes)}`;

  it("with stray bytes between its segments is shown from its bytes, costing its pixels", async () => {
    const strayed = address(withStrayBytes(JPEG_5X3, STRAY_BYTES, 2));
    const loaded = await loadDataImage(strayed);
    expect(loaded.url).toBe(strayed);
    expect(loaded.bytes).toBe(5 * 3 * 4);
  });

  it("that ends in stray bytes before its frame is refused", async () => {
    // Its start, its JFIF and comment segments (38 bytes), stray bytes after each, and nothing more.
    const cut = withStrayBytes(JPEG_5X3.subarray(0, 38), STRAY_BYTES, 2);
    await expect(loadDataImage(address(cut))).rejects.toThrow("data: image refused: JPEG header: cut short");
  });
});
