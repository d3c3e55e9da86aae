// @vitest-environment happy-dom
// A read comes back from the window's focus only once it is older than its fresh time.
import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { mount, unmountAll } from "../../test/render";
import { useReadAgainWhenOld } from "./useReadAgain";

afterEach(() => unmountAll());

it("reads again on focus once the answer is older than its fresh time, not before", () => {
  let clock = 1_000;
  const reload = vi.fn();
  const load = { data: { status: "pending" }, error: undefined, loading: false, reload };
  const now = () => clock;
  function Probe() {
    useReadAgainWhenOld(load, 60_000, now);
    return null;
  }
  mount(<Probe />);
  const focus = () => act(() => void window.dispatchEvent(new Event("focus")));
  clock += 59_999;
  focus();
  expect(reload).not.toHaveBeenCalled();
  clock += 1;
  focus();
  expect(reload).toHaveBeenCalledTimes(1);
});
