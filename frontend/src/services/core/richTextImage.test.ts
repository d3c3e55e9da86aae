// The web view's own load of an upload-area image from the core's address on the app's scheme.
import { afterEach, describe, expect, it, vi } from "vitest";
import { CommandError } from "../../bridge";
import { loadRichTextImage } from "./attempts";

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
  decode = () => this.decoded.promise;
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
  it("asks the core's address in CORS mode, costs its pixels, waits for its decoding and lets its address go", async () => {
    vi.stubGlobal("Image", FakeImage);
    const loading = loadRichTextImage("rich-text/q 1&x.png");
    const [image] = FakeImage.made;
    const address = `/.fetched/fetch_rich_text_asset?args=${encodeURIComponent(JSON.stringify({ key: "rich-text/q 1&x.png" }))}`;
    // CORS mode from the start: without it the load names no page, and the core refuses it.
    expect(image.started).toEqual([address, "anonymous"]);
    image.naturalWidth = 1600;
    image.naturalHeight = 900;
    image.onload?.();
    // Not given to a view before it is decoded: drawn undecoded, a large picture holds the window up.
    let given = false;
    void loading.then(() => (given = true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(given).toBe(false);
    image.decoded.resolve();
    const asset = await loading;
    expect([asset.url, asset.bytes]).toEqual([address, 1600 * 900 * 4]);
    asset.release();
    expect(image.src).toBe("");
  });

  it("is given to a view though it cannot be decoded ahead", async () => {
    vi.stubGlobal("Image", FakeImage);
    const loading = loadRichTextImage("odd.svg");
    const [image] = FakeImage.made;
    image.onload?.();
    image.decoded.reject(new Error("EncodingError"));
    await expect(loading).resolves.toMatchObject({ bytes: 1 });
  });

  it("rejects as the command when the core does not give it", async () => {
    vi.stubGlobal("Image", FakeImage);
    const loading = loadRichTextImage("gone.png");
    FakeImage.made[0].onerror?.();
    const failure = await loading.catch((reason: unknown) => reason);
    expect(failure).toBeInstanceOf(CommandError);
    expect(failure).toMatchObject({ command: "fetch_rich_text_asset", message: "the image could not be loaded" });
  });
});
