// @vitest-environment happy-dom
// The exam route as a whole, whatever view it shows: developer tools docked into the window are noticed
// from the first moment on the route, before any exam view exists.
import { afterEach, beforeEach, expect, it } from "vitest";
import { DEVTOOLS_OPEN_EVENT } from "../exam/activity/useDevtoolsDetector";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil } from "../test/render";
import { App } from "./App";

const SESSION = {
  user: { id: "u1", role: "student", name: "Ada Obi", kyc_status: "verified" },
  tokens: { accessToken: "at-1" },
  expires: new Date(Date.now() + 3_600_000).toISOString(),
};

let raised = 0;
const onOpen = () => void raised++;

beforeEach(() => {
  raised = 0;
  window.addEventListener(DEVTOOLS_OPEN_EVENT, onOpen);
  window.outerWidth = 1280;
  window.outerHeight = 800;
  window.innerWidth = 1280;
  window.innerHeight = 760;
  // Signed in, with no assessment stored: the route shows its "not found" view.
  new FakeShell()
    .install()
    .answer("get_session", JSON.stringify(SESSION))
    .answer("get_network_state", { is_online: true, quality: "online" })
    .answer("check_unsubmitted_attempts", [])
    .answer("get_local_assessment", null)
    .answer("get_attempt_by_assessment_id", null);
});

afterEach(() => {
  unmountAll();
  window.removeEventListener(DEVTOOLS_OPEN_EVENT, onOpen);
});

it("notices docked developer tools on the exam route before any exam is shown", async () => {
  const page = mount(<App />, "/attempt?id=asm_1");
  await waitUntil(() => expect(page.text()).toContain("Assessment not found"));
  expect(raised).toBe(0);

  // The tools dock at the bottom: the viewport loses 300 px while the window keeps its size. Two checks a
  // second apart see it.
  window.innerHeight = 460;
  await waitUntil(() => expect(raised).toBeGreaterThan(0));
});
