// @vitest-environment happy-dom
// Settings › Computer readiness in a test DOM on a fake shell: the location row takes the web view's own
// position first, as the exam does, and asks the service only when there is none; a microphone opened
// elsewhere in the window shows at once; a desktop whose settings do not open says where to look instead.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { App } from "./App";
import { openDevice } from "../services/deviceTries";
import { COMPUTER_READY_KEY } from "../services/storage";
import type { FakeShell } from "../test/fakeShell";
import { onlineSignedInShell } from "../test/signedIn";
import { mount, unmountAll, waitUntil } from "../test/render";

let shell: FakeShell;

beforeEach(() => {
  shell = onlineSignedInShell().answer("check_computer_ready", { platform: "linux", camera: "ready", microphone: "ready", screen: "ready", keyboard: "ready" });
});

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
  localStorage.clear();
});

function rowOf(page: ReturnType<typeof mount>, label: string): HTMLLIElement | undefined {
  return [...page.container.querySelectorAll("li")].find((item) => item.querySelector(".item-title")?.textContent === label);
}

function badgeOf(page: ReturnType<typeof mount>, label: string): string | undefined {
  return rowOf(page, label)?.querySelector(".badge")?.textContent ?? undefined;
}

function locationBadge(page: ReturnType<typeof mount>): string | undefined {
  return badgeOf(page, "Location");
}

// A web view that has not asked for camera or microphone yet, and opens what it is asked for.
function webViewNotAskedYet() {
  vi.stubGlobal("navigator", {
    ...navigator,
    permissions: { query: async () => ({ state: "prompt" }) },
    mediaDevices: { enumerateDevices: async () => [], getUserMedia: async () => ({ getTracks: () => [] }) },
  });
}

it.each([
  ["the web view's position while the service cannot be reached", true, false],
  ["the service's estimate when the web view has none", false, true],
])("finds the location from %s", async (_name, positioned, serviceAnswers) => {
  const lookup = vi.fn<typeof fetch>(async () => {
    if (!serviceAnswers) throw new TypeError("Load failed");
    return new Response(JSON.stringify({ data: { latitude: 6.5, longitude: 3.4, accuracy: 800 } }));
  });
  vi.stubGlobal("fetch", lookup);
  vi.stubGlobal("navigator", {
    ...navigator,
    permissions: { query: async () => ({ state: "granted" }) },
    geolocation: {
      getCurrentPosition: (done: PositionCallback, failed: PositionErrorCallback) =>
        positioned
          ? done({ coords: { latitude: 52.1, longitude: 4.3, accuracy: 12 } } as GeolocationPosition)
          : failed({ code: 1, message: "User denied Geolocation" } as GeolocationPositionError),
    },
  });
  const page = mount(<App />, "/settings/ready");
  await waitUntil(() => expect(locationBadge(page)).toBeDefined());
  // A fresh check, whatever an earlier page of this run found.
  lookup.mockClear();
  [...page.container.querySelectorAll("button")].find((button) => button.textContent === "Check again")!.click();
  if (serviceAnswers) await waitUntil(() => expect(lookup.mock.calls.some(([url]) => String(url).endsWith("/location/lookup"))).toBe(true));
  await waitUntil(() => expect(locationBadge(page)).toBe("Ready"));
});

it("shows at once a microphone that the exam's set-up opened while the page was open", async () => {
  webViewNotAskedYet();
  const page = mount(<App />, "/settings/ready");
  await waitUntil(() => expect(badgeOf(page, "Microphone")).toBe("Not asked yet"));
  await act(() => openDevice("microphone", { audio: true }).then(() => undefined));
  expect(badgeOf(page, "Microphone")).toBe("Ready");
  expect(rowOf(page, "Microphone")?.textContent).toContain("Your microphone works.");
});

it.each([
  ["has no settings program", () => {
    throw new Error("no settings page for camera on this computer");
  }, true],
  ["opens its settings", () => null, false],
])("Open settings on a desktop that %s", async (_name, answer, told) => {
  webViewNotAskedYet();
  shell.answer("open_permission_settings", answer);
  const page = mount(<App />, "/settings/ready");
  await waitUntil(() => expect(badgeOf(page, "Camera")).toBeDefined());
  const camera = rowOf(page, "Camera")!;
  [...camera.querySelectorAll("button")].find((button) => button.textContent === "Open settings")!.click();
  await waitUntil(() => expect(shell.posted.some((call) => call.cmd === "open_permission_settings" && call.args.permission === "camera")).toBe(true));
  if (told) {
    await waitUntil(() => expect(camera.querySelector("[role=status]")?.textContent).toBe(
      "Your desktop's settings did not openOpen the settings from your desktop's menu, then look for the camera settings."));
  } else {
    // The answer has come back: a notice would be there by now.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(camera.querySelector("[role=status]")).toBeNull();
  }
});

// An exam records to the disk of the app's data folder: short of room there, the computer is not ready for it.
it.each([
  ["room on both disks", 40_000, 40_000, null],
  ["a nearly full data disk", 40_000, 3, "3 MB free where exams are recorded, 39.1 GB on the system disk. An exam's recording needs 2 GB or more."],
  ["a nearly full system disk", 900, 900, "900 MB free. An exam's recording needs 2 GB or more."],
])("an exam's readiness with %s", async (_name, systemMb, dataMb, shortText) => {
  webViewNotAskedYet();
  shell.answer("check_disk_space", { availableMb: systemMb, totalMb: 100_000 }).answer("check_data_disk_space", { availableMb: dataMb, totalMb: 64 });
  const page = mount(<App />, "/settings/ready?next=%2Fassessments%2Fattempt%3Fid%3Dasm_1&checks=screen,keyboard");
  await waitUntil(() => expect(badgeOf(page, "Keyboard control")).toBe("Ready"));
  const notice = () => [...page.container.querySelectorAll(".notice")].map((shown) => shown.textContent).join(" | ");
  if (shortText === null) {
    await waitUntil(() => expect(notice()).toContain("This computer is ready for this exam"));
    expect(localStorage.getItem(COMPUTER_READY_KEY)).toBe("1");
  } else {
    await waitUntil(() => expect(notice()).toContain(`Free some disk space${shortText}`));
    expect(notice()).not.toContain("is ready");
    expect(localStorage.getItem(COMPUTER_READY_KEY)).toBeNull();
  }
});
