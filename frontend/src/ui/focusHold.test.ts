// @vitest-environment happy-dom
// Tab goes round a held set of controls, whichever end it leaves by and wherever the focus was before.
import { afterEach, describe, expect, it } from "vitest";
import { focusablesIn, keepTabAmong } from "./focusHold";

afterEach(() => document.body.replaceChildren());

// A menu button in a header, a navigation of three links and a control beside them that is not held.
function page() {
  document.body.innerHTML = `
    <header><button id="menu">Menu</button><button id="status" disabled>Offline</button></header>
    <nav id="nav"><a id="one" href="/">One</a><a id="two" href="/two">Two</a><a id="none">No address</a><a id="three" href="/three">Three</a></nav>
    <main><button id="outside">Outside</button></main>`;
  const held = focusablesIn(document.getElementById("menu"), document.getElementById("nav"));
  return { held };
}

function tab(from: string, held: HTMLElement[], shiftKey = false) {
  document.getElementById(from)!.focus();
  const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey, cancelable: true });
  keepTabAmong(held, event);
  return { to: document.activeElement?.id, stepped: event.defaultPrevented };
}

describe("focus held among controls", () => {
  it("takes the root itself and the reachable controls inside, in order", () => {
    const { held } = page();
    expect(held.map((element) => element.id)).toEqual(["menu", "one", "two", "three"]);
  });

  it.each([
    ["Tab from the last goes to the first", "three", false, "menu", true],
    ["Shift+Tab from the first goes to the last", "menu", true, "three", true],
    ["Tab from outside comes to the first", "outside", false, "menu", true],
    ["Shift+Tab from outside comes to the last", "outside", true, "three", true],
    ["Tab in the middle is the browser's own step", "one", false, "one", false],
    ["Shift+Tab in the middle is the browser's own step", "two", true, "two", false],
  ])("%s", (_, from, shift, to, stepped) => {
    const { held } = page();
    expect(tab(from, held, shift)).toEqual({ to, stepped });
  });

  it("answers that nothing was held when there is no control", () => {
    page();
    const event = new KeyboardEvent("keydown", { key: "Tab", cancelable: true });
    expect(keepTabAmong([], event)).toBe(false);
    expect(event.defaultPrevented).toBe(false);
  });
});
