// The web view's own load of an upload-area image from the core's address on the app's scheme.
import { afterEach, describe, expect, it, vi } from "vitest";
import { CommandError } from "../../bridge";
import { createRichTextAssets } from "../richTextAssets";
import { loadRichTextImage } from "./attempts";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function settledByTest() {
  let resolve = () => {};
  let reject: (reason: Error) => void = () => {};
  const promise = new Promise<void>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

// Stands in for the web view's images: records what each is asked to load and lets the test end it.
class FakeImage {
  static made: FakeImage[] = [];
  crossOrigin: string | null = null;
  decoding = "auto";
  naturalWidth = 0;
  naturalHeight = 0;
  onload: (() => void) | null = null;
  // Settled by the test: the decoding the web view does off its main thread.
  decoded = settledByTest();
  decodes = 0;
  decode = () => {
    this.decodes += 1;
    return this.decoded.promise;
  };
  onerror: (() => void) | null = null;
  private source: string | null = null;
  // The address and CORS mode the load was started with.
  started: [string, string | null] | null = null;

  constructor() {
    FakeImage.made.push(this);
  }
  set src(url: string) {
    this.source = url;
    this.started = [url, this.crossOrigin];
  }
  get src() {
    return this.source ?? "";
  }
  removeAttribute(name: string) {
    if (name === "src") this.source = null;
  }
}

afterEach(() => {
  vi.unstubAllGlobals();
  FakeImage.made = [];
});

describe("an upload-area image loaded by the web view", () => {
  it("asks the core's address in CORS mode, costs its pixels, decodes only when asked and lets its address go", async () => {
    vi.stubGlobal("Image", FakeImage);
    const loading = loadRichTextImage("rich-text/q 1&x.png");
    const [image] = FakeImage.made;
    const address = `/.fetched/fetch_rich_text_asset?args=${encodeURIComponent(JSON.stringify({ key: "rich-text/q 1&x.png" }))}`;
    // CORS mode from the start: without it the load names no page, and the core refuses it.
    expect(image.started).toEqual([address, "anonymous"]);
    image.naturalWidth = 1600;
    image.naturalHeight = 900;
    image.onload?.();
    // Its cost is known from its header, before anything decodes it.
    const asset = await loading;
    expect([asset.url, asset.bytes, image.decodes]).toEqual([address, 1600 * 900 * 4, 0]);
    let decoded = false;
    const decoding = asset.decode().then(() => (decoded = true));
    await settle();
    expect([image.decodes, decoded]).toEqual([1, false]);
    image.decoded.resolve();
    await decoding;
    asset.release();
    expect(image.src).toBe("");
  });

  it("is ready to draw though it cannot be decoded ahead", async () => {
    vi.stubGlobal("Image", FakeImage);
    const loading = loadRichTextImage("odd.svg");
    const [image] = FakeImage.made;
    image.onload?.();
    const asset = await loading;
    expect(asset.bytes).toBe(1);
    image.decoded.reject(new Error("EncodingError"));
    await expect(asset.decode()).resolves.toBeUndefined();
  });

  it("rejects as the command when the core does not give it", async () => {
    vi.stubGlobal("Image", FakeImage);
    const loading = loadRichTextImage("gone.png");
    FakeImage.made[0].onerror?.();
    const failure = await loading.catch((reason: unknown) => reason);
    expect(failure).toBeInstanceOf(CommandError);
    expect(failure).toMatchObject({ command: "fetch_rich_text_asset", message: "the image could not be loaded" });
  });

  // A file of a few hundred kilobytes whose header states 16000 x 16000 pixels: decoded, a gigabyte in the
  // web view. The page's budget takes its size from the load and lets it go without decoding it.
  it("is let go undecoded when it states more pixels than the page's budget holds", async () => {
    vi.stubGlobal("Image", FakeImage);
    const view = createRichTextAssets(loadRichTextImage).view();
    const shown = [view.show("small.png"), view.show("huge.png")];
    await settle();
    const [small, huge] = FakeImage.made;
    small.naturalWidth = 800;
    small.naturalHeight = 600;
    small.onload?.();
    huge.naturalWidth = 16000;
    huge.naturalHeight = 16000;
    huge.onload?.();
    await expect(shown[1]).resolves.toBeNull();
    expect([huge.decodes, huge.src]).toEqual([0, ""]);
    small.decoded.resolve();
    await expect(shown[0]).resolves.toMatch(/fetch_rich_text_asset/);
    expect(small.decodes).toBe(1);
    view.release();
    expect(small.src).toBe("");
  });
});
