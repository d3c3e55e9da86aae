// @vitest-environment happy-dom
// A view that holds work keeps what it showed through a failed read, tries again later, and lets go of the
// kept answer once a read works again or the view reads something else.
import { act, useState } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { mount, unmountAll } from "../test/render";
import { useKeptLoad, type KeptLoadable } from "./useKeptLoad";
import { useLoad } from "./useLoad";

let answers: Record<string, () => Promise<string>>;
let shown: KeptLoadable<string>;
let show: (id: string) => void;

function Probe() {
  const [id, setId] = useState("a");
  show = setId;
  shown = useKeptLoad(useLoad(() => answers[id](), [id]), id, 1_000);
  return null;
}

const failing = () => Promise.reject(new Error("database is locked"));
// Lets the read's promise settle inside act.
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

it("keeps the last answer through a failed re-read and reads again after the retry wait", async () => {
  let reads = 0;
  const counted = (answer: () => Promise<string>) => () => {
    reads += 1;
    return answer();
  };
  answers = { a: counted(() => Promise.resolve("first")) };
  mount(<Probe />);
  await settle();
  expect(shown).toMatchObject({ data: "first", kept: false });

  answers.a = counted(failing);
  act(() => shown.reload());
  await settle();
  expect(shown).toMatchObject({ data: "first", kept: true });
  const before = reads;
  await act(async () => void (await vi.advanceTimersByTimeAsync(999)));
  expect(reads).toBe(before);

  answers.a = counted(() => Promise.resolve("second"));
  await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
  await settle();
  expect(reads).toBe(before + 1);
  expect(shown).toMatchObject({ data: "second", kept: false, error: undefined });
});

it.each<[string, () => Promise<void>]>([
  [
    "a first read that fails stays an error",
    async () => {
      answers = { a: failing };
      mount(<Probe />);
      await settle();
    },
  ],
  [
    "an answer of another id is not kept for it",
    async () => {
      answers = { a: () => Promise.resolve("of a"), b: failing };
      mount(<Probe />);
      await settle();
      expect(shown.data).toBe("of a");
      act(() => show("b"));
      await settle();
    },
  ],
])("%s", async (_name, arrange) => {
  await arrange();
  expect(shown.kept).toBe(false);
  expect(shown.data).toBeUndefined();
  expect(shown.error).toBeInstanceOf(Error);
});
