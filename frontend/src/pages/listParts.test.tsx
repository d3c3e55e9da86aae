// @vitest-environment happy-dom
// A long list is drawn in two steps: the first screen at once, every row once that screen is painted;
// the same list stays whole when the page draws again, another list starts over.
import { act, useState } from "react";
import { afterEach, expect, it } from "vitest";
import { mount, unmountAll, waitUntil } from "../test/render";
import { FIRST_SCREEN_ROWS, useProgressiveRows } from "./listParts";

afterEach(() => unmountAll());

const LONG = Array.from({ length: 500 }, (_, i) => `a${i}`);
const OTHER = Array.from({ length: 300 }, (_, i) => `b${i}`);
const SHORT = ["c1", "c2"];

function Rows() {
  const [rows, setRows] = useState(LONG);
  const [, redraw] = useState(0);
  const shown = useProgressiveRows(rows);
  return (
    <>
      <button id="other" onClick={() => setRows(OTHER)} />
      <button id="short" onClick={() => setRows(SHORT)} />
      <button id="redraw" onClick={() => redraw((n) => n + 1)} />
      <ul>
        {shown.map((row) => (
          <li key={row}>{row}</li>
        ))}
      </ul>
    </>
  );
}

it("draws the first screen, then every row, and starts over for another list", async () => {
  const page = mount(<Rows />);
  const rows = () => [...page.container.querySelectorAll("li")].map((li) => li.textContent);
  const press = (id: string) => act(() => page.container.querySelector<HTMLButtonElement>(`#${id}`)!.click());
  expect(rows()).toEqual(LONG.slice(0, FIRST_SCREEN_ROWS));
  await waitUntil(() => expect(rows()).toHaveLength(500));

  press("redraw");
  expect(rows()).toHaveLength(500);

  press("other");
  expect(rows()).toEqual(OTHER.slice(0, FIRST_SCREEN_ROWS));
  await waitUntil(() => expect(rows()).toEqual(OTHER));

  press("short");
  expect(rows()).toEqual(SHORT);
});
