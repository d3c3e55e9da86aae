// @vitest-environment happy-dom
// The attempts not submitted are offered at every sign-in of the window, not only at its first: a student
// who signs out and in again without closing the app is asked again; moving between pages asks nothing.
import { act, useState } from "react";
import { useNavigate } from "react-router";
import { afterEach, expect, it } from "vitest";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil } from "../test/render";
import { RecoveryDialog } from "./RecoveryDialog";

afterEach(() => unmountAll());

let signIn: (signedIn: boolean) => void = () => undefined;
let go: (path: string) => void = () => undefined;

// As the window mounts the dialog: while a student is signed in.
function Window() {
  const [signedIn, setSignedIn] = useState(true);
  signIn = setSignedIn;
  const navigate = useNavigate();
  go = (path) => void navigate(path);
  return signedIn ? <RecoveryDialog /> : null;
}

it("offers the attempts again after a sign-out and a sign-in in the same window", async () => {
  const shell = new FakeShell()
    .install()
    .answer("check_unsubmitted_attempts", [
      { attempt_id: "att_2", assessment_id: "asm_2", title: "Quiz 2", answer_count: 1, is_past_close: false },
    ]);
  const checks = () => shell.posted.filter((call) => call.cmd === "check_unsubmitted_attempts").length;
  const page = mount(<Window />);
  const dialog = () => page.container.querySelector<HTMLElement>("[role=dialog]");
  await waitUntil(() => expect(dialog()?.textContent).toContain("Quiz 2"));
  const closeButton = () => [...dialog()!.querySelectorAll("button")].find((button) => button.textContent === "Close")!;
  act(() => closeButton().click());
  expect(dialog()).toBeNull();

  // Another page of the same sign-in: nothing is asked again.
  act(() => go("/courses"));
  expect(dialog()).toBeNull();
  expect(checks()).toBe(1);

  act(() => signIn(false));
  act(() => signIn(true));
  await waitUntil(() => expect(dialog()?.textContent).toContain("Quiz 2"), 5_000);
  expect(checks()).toBe(2);
});
