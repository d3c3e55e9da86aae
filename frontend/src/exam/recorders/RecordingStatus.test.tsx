// @vitest-environment happy-dom
// The recording status on the fake shell: what the student reads of each recording, the commands it asks
// with their arguments, and its 30 s freshness while open, closed and opened again.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeShell } from "../../test/fakeShell";
import { mount, unmountAll, type Mounted } from "../../test/render";
import { RecordingStatus } from "./RecordingStatus";

let shell: FakeShell;
const SESSION = { id: 4, sessionType: "camera", status: "recording", startedAt: 1, currentChunkIndex: 3, totalChunks: 3, totalSize: 1_572_864 };
const STATS = { totalVideoChunks: 3, uploadedVideoChunks: 2, totalAudioChunks: 1, uploadedAudioChunks: 0 };

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell().install();
  shell
    .answer("get_active_session", JSON.stringify(SESSION))
    .answer("get_active_audio_session", null)
    .answer("get_recording_stats", JSON.stringify(STATS));
});
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const later = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const toggle = (page: Mounted) => act(() => page.container.querySelector("button")!.click());
const reads = () => shell.calls("get_recording_stats").length;

it("reads nothing until opened, then shows each recording's state, pieces, size and what was sent", async () => {
  const page = mount(<RecordingStatus attemptId="att_1" camera microphone />);
  await settle();
  expect(reads()).toBe(0);
  toggle(page);
  await settle();
  expect(shell.calls("get_active_session")).toEqual([{ attemptId: "att_1", sessionType: "camera" }]);
  expect(shell.calls("get_active_audio_session")).toEqual([{ attemptId: "att_1" }]);
  expect(shell.calls("get_recording_stats")).toEqual([{ attemptId: "att_1" }]);
  const rows = [...page.container.querySelectorAll(".recording-status-row")].map((row) => row.textContent);
  expect(rows).toEqual(["CameraRecording · 3 pieces, 1.5 MB2 of 3 sent", "MicrophoneNot recording0 of 1 sent"]);
  expect(page.container.querySelector("button")!.getAttribute("aria-expanded")).toBe("true");
});

it("closes on Escape, from its button or from inside the panel, and gives the focus back to the button", async () => {
  const page = mount(<RecordingStatus attemptId="att_1" camera microphone />);
  const button = page.container.querySelector("button")!;
  for (const from of ["button", "panel"] as const) {
    toggle(page);
    await settle();
    const panel = page.container.querySelector<HTMLElement>(".recording-status-panel")!;
    expect(panel).not.toBeNull();
    const target = from === "button" ? button : panel.querySelector("dd")!;
    act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(page.container.querySelector(".recording-status-panel")).toBeNull();
    expect(button.getAttribute("aria-expanded")).toBe("false");
    expect(document.activeElement).toBe(button);
  }
});

it("asks only for the recordings the exam makes", async () => {
  const page = mount(<RecordingStatus attemptId="att_1" camera={false} microphone />);
  toggle(page);
  await settle();
  expect(shell.calls("get_active_session")).toEqual([]);
  expect(page.container.querySelectorAll(".recording-status-row")).toHaveLength(1);
});

it("stays fresh for 30 s: opened again within them it shows the last read, and while open it reads every 30 s", async () => {
  const page = mount(<RecordingStatus attemptId="att_1" camera microphone={false} />);
  toggle(page);
  await settle();
  expect(reads()).toBe(1);
  await later(10_000);
  toggle(page);
  toggle(page);
  await settle();
  expect(reads()).toBe(1);
  // Due 30 s after the first read, not 30 s after it was opened again.
  await later(19_999);
  expect(reads()).toBe(1);
  await later(1);
  expect(reads()).toBe(2);
  await later(30_000);
  expect(reads()).toBe(3);

  toggle(page);
  await later(120_000);
  expect(reads()).toBe(3);
  toggle(page);
  await settle();
  expect(reads()).toBe(4);
});

it("says so calmly when the status cannot be read", async () => {
  shell.answer("get_recording_stats", () => {
    throw new Error("database is locked");
  });
  const page = mount(<RecordingStatus attemptId="att_1" camera microphone={false} />);
  toggle(page);
  await settle();
  expect(page.text()).toContain("The recording status could not be read");
  expect(page.text()).not.toContain("database is locked");
});
