// @vitest-environment happy-dom
// The recording status on the fake shell: what the student reads of each recording, the commands it asks
// with their arguments, and its 30 s freshness while open, closed and opened again.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeShell } from "../../test/fakeShell";
import { mount, unmountAll, type Mounted } from "../../test/render";
import { RecordingStatus } from "./RecordingStatus";

let shell: FakeShell;
// One attempt as the core holds it: a camera session recording its fourth piece (one not sent yet), an
// earlier camera session a reload ended with two pieces sent, a microphone session that stopped with one of
// its two pieces sent, and the screen recording's pieces, which are video pieces of session 0.
const SESSIONS = [
  { id: 7, type: "camera", status: "recording", startedAt: 3, currentChunkIndex: 6, totalChunks: 4, totalSize: 1_048_576 },
  { id: 6, type: "audio", status: "completed", startedAt: 2, currentChunkIndex: 2, totalChunks: 2, totalSize: 65_536 },
  { id: 4, type: "camera", status: "failed", startedAt: 1, currentChunkIndex: 2, totalChunks: 2, totalSize: 524_288 },
];
const UNSENT_VIDEO = [
  { id: 31, sessionId: 7, type: "camera", chunkIndex: 5 },
  { id: 40, sessionId: 0, type: "screen", chunkIndex: 8 },
  { id: 41, sessionId: 0, type: "screen", chunkIndex: 9 },
];
const UNSENT_AUDIO = [{ id: 12, sessionId: 6, chunkIndex: 1 }];

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell().install();
  shell
    .answer("get_sessions_for_attempt", JSON.stringify(SESSIONS))
    .answer("get_pending_chunks", JSON.stringify(UNSENT_VIDEO))
    .answer("get_audio_chunks_for_upload", JSON.stringify(UNSENT_AUDIO));
});
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const later = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const toggle = (page: Mounted) => act(() => page.container.querySelector("button")!.click());
const reads = () => shell.calls("get_sessions_for_attempt").length;
const rows = (page: Mounted) => [...page.container.querySelectorAll(".recording-status-row")].map((row) => row.textContent);

it("reads nothing until opened, then shows each recording's state, its own pieces, their size and how many were sent", async () => {
  const page = mount(<RecordingStatus attemptId="att_1" camera microphone />);
  await settle();
  expect(reads()).toBe(0);
  toggle(page);
  await settle();
  expect(shell.calls("get_sessions_for_attempt")).toEqual([{ attemptId: "att_1" }]);
  expect(shell.calls("get_pending_chunks")).toEqual([{ attemptId: "att_1" }]);
  expect(shell.calls("get_audio_chunks_for_upload")).toEqual([{ attemptId: "att_1", limit: -1 }]);
  // The screen's two pieces waiting are not the camera's: of its six pieces one waits.
  expect(rows(page)).toEqual(["CameraRecording · 6 pieces, 1.5 MB5 of 6 sent", "MicrophoneNot recording · 2 pieces, 64 KB1 of 2 sent"]);
  expect(page.container.querySelector("button")!.getAttribute("aria-expanded")).toBe("true");
});

it("counts no pieces for a recording that has stored none, whatever the other recordings hold", async () => {
  shell.answer("get_sessions_for_attempt", JSON.stringify([{ id: 9, type: "audio", status: "recording", startedAt: 1, currentChunkIndex: 0, totalChunks: 0, totalSize: 0 }]));
  const page = mount(<RecordingStatus attemptId="att_1" camera microphone />);
  toggle(page);
  await settle();
  expect(rows(page)).toEqual(["CameraNot recordingNothing to send yet", "MicrophoneRecordingNothing to send yet"]);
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

it("closes on Escape pressed in the question the student went back to, and leaves the focus there", async () => {
  const page = mount(
    <>
      <RecordingStatus attemptId="att_1" camera microphone />
      <textarea aria-label="Your answer" />
    </>,
  );
  toggle(page);
  await settle();
  const answer = page.container.querySelector("textarea")!;
  answer.focus();
  act(() => void answer.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  expect(page.container.querySelector(".recording-status-panel")).toBeNull();
  expect(page.container.querySelector("button")!.getAttribute("aria-expanded")).toBe("false");
  expect(document.activeElement).toBe(answer);
});

it("asks only for the recordings the exam makes", async () => {
  const page = mount(<RecordingStatus attemptId="att_1" camera={false} microphone />);
  toggle(page);
  await settle();
  expect(shell.calls("get_pending_chunks")).toEqual([]);
  expect(rows(page)).toEqual(["MicrophoneNot recording · 2 pieces, 64 KB1 of 2 sent"]);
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
  shell.answer("get_sessions_for_attempt", () => {
    throw new Error("database is locked");
  });
  const page = mount(<RecordingStatus attemptId="att_1" camera microphone={false} />);
  toggle(page);
  await settle();
  expect(page.text()).toContain("The recording status could not be read");
  expect(page.text()).not.toContain("database is locked");
});
