// @vitest-environment happy-dom
// A view's reads refused because the sign-in they were made under has ended: nothing of them is shown,
// neither as an answer nor as a failure, and nothing is logged; any other failure still shows.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { CommandError, SIGN_IN_ENDED } from "../bridge";
import { mount, unmountAll } from "../test/render";
import { useLoad, type Loadable } from "./useLoad";
import { usePoll, type Polled } from "./usePoll";

let loaded: Loadable<string>;
let polled: Polled<string>;
let read: () => Promise<string>;

function Probe() {
  loaded = useLoad(() => read(), []);
  polled = usePoll(() => read(), 1_000, "fallback");
  return null;
}

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it.each([
  { refusal: new CommandError("get_grades", SIGN_IN_ENDED), shown: false },
  { refusal: new CommandError("get_grades", "database is locked"), shown: true },
])("a read refused with $refusal.message is shown as a failure: $shown", async ({ refusal, shown }) => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  read = () => Promise.resolve("first");
  mount(<Probe />);
  await settle();
  expect(polled).toMatchObject({ value: "first", failed: false });

  read = () => Promise.reject(refusal);
  act(() => loaded.reload());
  await act(async () => void (await vi.advanceTimersByTimeAsync(1_000)));
  if (shown) {
    expect(loaded).toMatchObject({ data: undefined, error: refusal, loading: false });
    expect(polled).toMatchObject({ value: "fallback", failed: true });
    expect(error).toHaveBeenCalled();
  } else {
    // The view that is being left shows what it showed and no failure.
    expect(loaded.error).toBeUndefined();
    expect(polled).toMatchObject({ value: "first", failed: false });
    expect(error).not.toHaveBeenCalled();
  }
});
