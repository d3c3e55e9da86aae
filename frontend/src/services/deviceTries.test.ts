// The window's one record of camera and microphone openings: what each opening leaves for the pages.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installStorage, type MemoryStorage } from "../test/storage";
import { DEVICE_TRIES_KEY } from "./storage";

type Module = typeof import("./deviceTries");
let tries: Module;
// The page storage of this window's modules, whose sign-out clears it.
let storage: typeof import("./storage");
let getUserMedia: ReturnType<typeof vi.fn<(constraints: MediaStreamConstraints) => Promise<MediaStream>>>;
let local: MemoryStorage;

beforeEach(async () => {
  vi.resetModules();
  local = installStorage().local;
  tries = await import("./deviceTries");
  storage = await import("./storage");
  getUserMedia = vi.fn();
  vi.stubGlobal("navigator", { mediaDevices: { getUserMedia } });
});

afterEach(() => vi.unstubAllGlobals());

const STREAM = { getTracks: () => [] } as unknown as MediaStream;

function refusal(name: string): DOMException {
  return new DOMException("refused", name);
}

it("keeps the last outcome of each kind, tells every page once per change, and leaves the caller its answer", async () => {
  const heard: unknown[] = [];
  tries.onDeviceTry(() => heard.push(tries.lastDeviceTries()));
  expect(tries.lastDeviceTries()).toEqual({ camera: null, microphone: null });

  getUserMedia.mockResolvedValueOnce(STREAM);
  expect(await tries.openDevice("camera", { video: true })).toBe(STREAM);
  expect(getUserMedia).toHaveBeenLastCalledWith({ video: true });

  const busy = refusal("NotReadableError");
  getUserMedia.mockRejectedValueOnce(busy);
  await expect(tries.openDevice("microphone", { audio: true })).rejects.toBe(busy);
  expect(heard).toEqual([
    { camera: tries.OPENED, microphone: null },
    { camera: tries.OPENED, microphone: "NotReadableError" },
  ]);

  // The same outcome again changes nothing a page shows: no call, and the same answer object.
  const before = tries.lastDeviceTries();
  getUserMedia.mockRejectedValueOnce(refusal("NotReadableError"));
  await expect(tries.openDevice("microphone", { audio: true })).rejects.toThrow();
  expect(heard).toHaveLength(2);
  expect(tries.lastDeviceTries()).toBe(before);

  // A device that went away, and a failure without a name.
  getUserMedia.mockRejectedValueOnce(refusal("NotFoundError"));
  await expect(tries.openDevice("camera", { video: true })).rejects.toThrow();
  getUserMedia.mockRejectedValueOnce("no media here");
  await expect(tries.openDevice("microphone", { audio: true })).rejects.toBe("no media here");
  expect(tries.lastDeviceTries()).toEqual({ camera: "NotFoundError", microphone: "Error" });
});

// The app opened again: a new module over the same local storage.
async function reopened(): Promise<Module> {
  vi.resetModules();
  return import("./deviceTries");
}

it("keeps what the openings found for the app opened again, until a newer opening says otherwise", async () => {
  getUserMedia.mockResolvedValueOnce(STREAM);
  await tries.openDevice("camera", { video: true });
  getUserMedia.mockResolvedValueOnce(STREAM);
  await tries.openDevice("microphone", { audio: true });

  const again = await reopened();
  expect(again.lastDeviceTries()).toEqual({ camera: again.OPENED, microphone: again.OPENED });

  getUserMedia.mockRejectedValueOnce(refusal("NotReadableError"));
  await expect(again.openDevice("camera", { video: true })).rejects.toThrow();
  expect((await reopened()).lastDeviceTries()).toEqual({ camera: "NotReadableError", microphone: again.OPENED });
});

it("forgets at a sign-out what the openings found, in this window as after a restart, and keeps only the next student's", async () => {
  getUserMedia.mockResolvedValue(STREAM);
  await tries.openDevice("camera", { video: true });
  await tries.openDevice("microphone", { audio: true });
  const heard: unknown[] = [];
  tries.onDeviceTry(() => heard.push(tries.lastDeviceTries()));

  storage.clearPageStorage();
  const nothing = { camera: null, microphone: null };
  expect(tries.lastDeviceTries()).toEqual(nothing);
  expect(heard).toEqual([nothing]);
  expect((await reopened()).lastDeviceTries()).toEqual(nothing);

  // The next student opens the camera: their outcome alone is kept, nothing of the first student's.
  await tries.openDevice("camera", { video: true });
  expect(tries.lastDeviceTries()).toEqual({ camera: tries.OPENED, microphone: null });
  expect(JSON.parse(local.getItem(DEVICE_TRIES_KEY)!)).toEqual({ camera: tries.OPENED, microphone: null });
});

it.each([
  ["nothing kept", null, { camera: null, microphone: null }],
  ["one kind kept", '{"microphone":"NotAllowedError"}', { camera: null, microphone: "NotAllowedError" }],
  ["damaged text", '{"camera":"ope', { camera: null, microphone: null }],
  ["not an outcome", '{"camera":3,"microphone":["opened"]}', { camera: null, microphone: null }],
  ["not a record", '"opened"', { camera: null, microphone: null }],
])("an app opened again over %s starts from what it can read", async (_case, kept, expected) => {
  if (kept !== null) local.setItem(DEVICE_TRIES_KEY, kept);
  expect((await reopened()).lastDeviceTries()).toEqual(expected);
});
