// @vitest-environment happy-dom
// Dialogs hold the keyboard while open and hand the page back when closed; error toasts are announced at once.
import { act, useState } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { mount, unmountAll, waitUntil } from "../test/render";
import { Dialog, ToastProvider, useToast } from "./overlays";

afterEach(() => unmountAll());

function press(key: string, target: EventTarget = document.activeElement ?? document.body, shiftKey = false) {
  const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
  act(() => void target.dispatchEvent(event));
  return event;
}

function PageWithDialog({ onClose }: { onClose: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <header>
        <button type="button">Menu</button>
      </header>
      <main>
        <button type="button" onClick={() => setOpen(true)}>
          Submit
        </button>
        {open && (
          <Dialog
            title="Submit your attempt?"
            onClose={() => {
              onClose();
              setOpen(false);
            }}
          >
            <button type="button">Keep working</button>
            <button type="button">Submit now</button>
          </Dialog>
        )}
      </main>
    </>
  );
}

it("keeps the focus inside, makes the page behind inert, closes on Escape from anywhere and gives the focus back", () => {
  const onClose = vi.fn();
  const page = mount(<PageWithDialog onClose={onClose} />);
  const opener = [...page.container.querySelectorAll("button")].find((button) => button.textContent === "Submit")!;
  opener.focus();
  act(() => opener.click());
  const dialog = page.container.querySelector<HTMLElement>("[role=dialog]")!;
  const [keep, submit] = dialog.querySelectorAll("button");
  expect(document.activeElement).toBe(keep);

  // Everything beside the dialog is inert, the dialog itself is not.
  expect(page.container.querySelector("header")!.hasAttribute("inert")).toBe(true);
  expect(opener.hasAttribute("inert")).toBe(true);
  expect(dialog.closest("[inert]")).toBeNull();

  // Tab goes round: past the last control to the first, and Shift+Tab back from the first to the last.
  submit.focus();
  expect(press("Tab").defaultPrevented).toBe(true);
  expect(document.activeElement).toBe(keep);
  expect(press("Tab", keep, true).defaultPrevented).toBe(true);
  expect(document.activeElement).toBe(submit);
  // Between the two, Tab is the browser's own.
  keep.focus();
  expect(press("Tab").defaultPrevented).toBe(false);

  // Escape where the focus has fallen outside the dialog (the page body) closes it too.
  press("Escape", document.body);
  expect(onClose).toHaveBeenCalledTimes(1);
  expect(page.container.querySelector("[role=dialog]")).toBeNull();
  expect(page.container.querySelectorAll("[inert]")).toHaveLength(0);
  expect(document.activeElement).toBe(opener);
});

it("answers Escape only in the dialog on top, and not at all in one that cannot be closed", () => {
  const outer = vi.fn();
  const inner = vi.fn();
  const page = mount(
    <>
      <Dialog title="Outer" onClose={outer}>
        <button type="button">Outer button</button>
      </Dialog>
      <Dialog title="Inner" onClose={inner}>
        <button type="button">Inner button</button>
      </Dialog>
    </>,
  );
  press("Escape", document.body);
  expect(inner).toHaveBeenCalledTimes(1);
  expect(outer).not.toHaveBeenCalled();
  page.unmount();

  mount(
    <Dialog title="Sending">
      <p>Please wait</p>
    </Dialog>,
  );
  expect(press("Escape", document.body).defaultPrevented).toBe(false);
});

function Shows() {
  const toast = useToast();
  return (
    <>
      <button type="button" onClick={() => toast.show({ tone: "error", text: "The submission failed" })}>
        Fail
      </button>
      <button type="button" onClick={() => toast.show({ tone: "success", text: "Sent" })}>
        Send
      </button>
    </>
  );
}

const mountToasts = () =>
  mount(
    <ToastProvider renderLink={(to, label) => <a href={to}>{label}</a>}>
      <Shows />
    </ToastProvider>,
  );

it("announces error toasts as alerts and the others as status", async () => {
  const page = mountToasts();
  for (const button of page.container.querySelectorAll("button")) act(() => button.click());
  await waitUntil(() => expect(page.container.querySelectorAll(".toast")).toHaveLength(2));
  expect(page.container.querySelector("[role=alert]")?.textContent).toContain("The submission failed");
  expect(page.container.querySelector("[role=alert]")?.textContent).not.toContain("Sent");
  expect(page.container.querySelector("[role=status]")?.textContent).toContain("Sent");
});

// A toast's timer must not outlive its provider: one firing after the page is gone would update a tree
// that no longer exists, in a test after the test DOM itself was taken down.
it("takes a toast away after its time, and leaves no timer behind when the page goes first", () => {
  vi.useFakeTimers();
  try {
    const page = mountToasts();
    const send = () => act(() => [...page.container.querySelectorAll("button")].find((button) => button.textContent === "Send")!.click());
    send();
    expect(page.container.querySelectorAll(".toast")).toHaveLength(1);
    act(() => vi.advanceTimersByTime(8_000));
    expect(page.container.querySelectorAll(".toast")).toHaveLength(0);

    send();
    expect(vi.getTimerCount()).toBe(1);
    page.unmount();
    expect(vi.getTimerCount()).toBe(0);
  } finally {
    vi.useRealTimers();
  }
});
