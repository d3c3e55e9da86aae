// @vitest-environment happy-dom
// The clock in the exam's bar: it counts down each second by itself, without rendering the exam view
// around it, and its digits change over a hidden shape of theirs that moves only with the text's length.
import { act, useState } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { mount, unmountAll } from "../../test/render";
import { systemClock } from "./clock";
import { ExamClock } from "./ExamClock";

const NOW = Date.parse("2026-03-02T10:00:00Z");

const timerCore = vi.hoisted(() => ({ elapsedMs: 0 }));
vi.mock("../../services/core", () => ({
  getAttempt: async () => ({ id: "att_1", status: "in_progress", elapsed_time: 0, lastSyncTime: Date.now() }),
  getTimerRemainingMs: async () => ({ elapsed_ms: timerCore.elapsedMs, is_expired: false }),
  startTimer: async () => undefined,
  saveAttempt: async () => undefined,
  signInNow: () => ({ session: 1 }),
}));

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

// Moves the clock on by `ms`, one second at a time, the core's timer with it.
async function pass(ms: number) {
  for (let left = ms; left > 0; left -= 1_000) {
    timerCore.elapsedMs += 1_000;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
  }
}

function shown(container: HTMLElement) {
  const digits = container.querySelector(".exam-clock-digits");
  const face = container.querySelector<HTMLElement>(".exam-clock-face");
  return { text: container.querySelector('[role="timer"]')?.textContent, shape: face?.dataset.shape, digits };
}

// The exam view stands in as a parent that counts its renders.
function InExam({ seconds, renders }: { seconds: number; renders: { count: number } }) {
  const [details] = useState(() => ({ assessment_duration: seconds }));
  renders.count += 1;
  return (
    <header>
      <h1>Midterm</h1>
      <ExamClock attemptId="att_1" details={details} onExpire={() => undefined} clock={systemClock} />
    </header>
  );
}

it("ticks every second inside the clock alone, over a shape that holds while the digits change", async () => {
  timerCore.elapsedMs = 0;
  const renders = { count: 0 };
  const { container } = mount(<InExam seconds={3_600} renders={renders} />);
  await pass(1_000);
  const first = shown(container);
  expect(first.text).toBe("59:59");
  expect(first.shape).toBe("00:00");
  const rendersBefore = renders.count;

  await pass(3_000);
  const later = shown(container);
  expect(later.text).toBe("59:56");
  expect(later.shape).toBe("00:00");
  // The same digits element carries the new text: the flow around it is not rebuilt.
  expect(later.digits).toBe(first.digits);
  // Three ticks, and the view around the clock did not render again.
  expect(renders.count).toBe(rendersBefore);
});

it.each([
  ["with hours the shape is longer", 7_200, 0, "1:59:59", "0:00:00"],
  ["under an hour it is shorter", 7_200, 3_600_000, "59:59", "00:00"],
])("%s", async (_name, seconds, elapsedMs, text, shape) => {
  timerCore.elapsedMs = elapsedMs;
  const { container } = mount(<InExam seconds={seconds} renders={{ count: 0 }} />);
  await pass(1_000);
  expect(shown(container).text).toBe(text);
  expect(shown(container).shape).toBe(shape);
});
