import { describe, expect, it, vi } from "vitest";
import { SIGN_IN_ENDED } from "../bridge";
import type { KeptMaterial } from "../services/core";
import { ReplyTooLarge } from "../services/boundedReply";
import { DownloadFailedError, failureNotice, loadMaterialFile, materialVersion, NotKeptOfflineError, type MaterialFileCore } from "./materialFile";

const MATERIAL = { id: "mat_1", file_url: "http://svc/objects/week1.pdf?sig=abc", updated_at: "2026-12-01T09:00:00Z" };
const CURRENT = materialVersion(MATERIAL);
const text = (bytes: ArrayBuffer) => new TextDecoder().decode(bytes);
const encoded = (words: string) => btoa(words);

function coreWith(kept: KeptMaterial | null, online: boolean) {
  const keptNow: [string, string, string][] = [];
  const core: MaterialFileCore = {
    getKeptMaterial: async () => kept,
    keepMaterial: async (id, version, data) => void keptNow.push([id, version, data]),
    isOnline: async () => online,
    signInNow: () => ({ session: 1 }),
  };
  return { core, keptNow };
}

const downloads = {
  fresh: () => vi.fn(async () => new TextEncoder().encode("%PDF fresh").buffer),
  unreachable: () => vi.fn(() => Promise.reject(new TypeError("Load failed"))),
  refused: () => vi.fn(() => Promise.reject(new DownloadFailedError(500))),
};

describe("the document a material opens", () => {
  const table: [string, KeptMaterial | null, boolean, keyof typeof downloads, string, boolean, boolean][] = [
    // name, kept copy, online, download, opened (or error), downloaded, kept afterwards
    ["an unchanged kept copy opens without a download", { version: CURRENT, dataBase64: encoded("%PDF kept") }, true, "fresh", "%PDF kept", false, false],
    ["a changed one is downloaded and kept anew", { version: "older", dataBase64: encoded("%PDF kept") }, true, "fresh", "%PDF fresh", true, true],
    ["offline the kept copy opens whatever its version", { version: "older", dataBase64: encoded("%PDF kept") }, false, "fresh", "%PDF kept", false, false],
    ["a first opening online downloads and keeps", null, true, "fresh", "%PDF fresh", true, true],
    ["an older copy opens when the download cannot reach the service", { version: "older", dataBase64: encoded("%PDF kept") }, true, "unreachable", "%PDF kept", true, false],
    ["a first opening online whose download breaks off is no offline", null, true, "unreachable", "the download broke off", true, false],
    ["a first opening offline whose download breaks off says offline", null, false, "unreachable", new NotKeptOfflineError().message, true, false],
    ["a first opening offline says so", null, false, "refused", new NotKeptOfflineError().message, true, false],
    ["a refused download online stands", null, true, "refused", "HTTP 500", true, false],
  ];
  it.each(table)("%s", async (_name, kept, online, download, opened, downloaded, keptAfter) => {
    const { core, keptNow } = coreWith(kept, online);
    const fetcher = downloads[download]();
    const outcome = await loadMaterialFile(core, fetcher, MATERIAL).then(text, (e: Error) => e.message);
    expect(outcome).toBe(opened);
    expect(fetcher).toHaveBeenCalledTimes(downloaded ? 1 : 0);
    expect(keptNow).toEqual(keptAfter ? [["mat_1", CURRENT, encoded("%PDF fresh")]] : []);
  });

  it("opens a download even when keeping it fails, and reads a failing kept copy as none", async () => {
    const core: MaterialFileCore = {
      getKeptMaterial: () => Promise.reject(new Error("get_kept_material: Permission denied")),
      keepMaterial: () => Promise.reject(new Error("keep_material: No space left on device")),
      isOnline: async () => true,
      signInNow: () => ({ session: 1 }),
    };
    expect(text(await loadMaterialFile(core, downloads.fresh(), MATERIAL))).toBe("%PDF fresh");
  });

  it("keeps a download under the sign-in it began in, and drops that sign-in's refusal without a word", async () => {
    let session = 1;
    const keptUnder: (number | null)[] = [];
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const core: MaterialFileCore = {
      getKeptMaterial: async () => null,
      keepMaterial: async (_id, _version, _data, under) => {
        keptUnder.push(under.session);
        if (under.session !== session) throw new Error(SIGN_IN_ENDED);
      },
      isOnline: async () => true,
      signInNow: () => ({ session }),
    };
    // The student signs out while the document downloads.
    const download = vi.fn(async () => {
      session = 2;
      return new TextEncoder().encode("%PDF fresh").buffer;
    });
    expect(text(await loadMaterialFile(core, download, MATERIAL))).toBe("%PDF fresh");
    await vi.waitFor(() => expect(keptUnder).toEqual([1]));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });

  it("tells offline only when offline, and any other failure as what it is", () => {
    const cases: [unknown, "info" | "error", RegExp][] = [
      [new NotKeptOfflineError(), "info", /^You're offline/],
      [new DownloadFailedError(null), "error", /connection broke off/],
      [new DownloadFailedError(404), "error", /could not give this document \(error 404\)/],
      [new ReplyTooLarge(100), "error", /too large/],
      [new Error("Invalid PDF structure"), "error", /damaged or not a PDF/],
    ];
    for (const [reason, tone, text] of cases) {
      const notice = failureNotice(reason);
      expect(notice.tone).toBe(tone);
      expect(notice.text).toMatch(text);
      if (!(reason instanceof NotKeptOfflineError)) expect(notice.text).not.toMatch(/offline/i);
    }
  });

  it("names a copy by its change time and its address without the presigned query", () => {
    expect(materialVersion({ ...MATERIAL, file_url: "http://svc/objects/week1.pdf?sig=other" })).toBe(CURRENT);
    expect(materialVersion({ ...MATERIAL, updated_at: "2026-12-02T09:00:00Z" })).not.toBe(CURRENT);
    expect(materialVersion({ ...MATERIAL, file_url: "http://svc/objects/week2.pdf" })).not.toBe(CURRENT);
  });
});
