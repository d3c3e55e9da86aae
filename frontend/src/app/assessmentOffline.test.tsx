// @vitest-environment happy-dom
// Offline, an assessment's page shows the assessment the core keeps in full; only its list of materials,
// never read on this computer, is missing, and the page says so in that list's place alone.
import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { signedInShell } from "../test/signedIn";
import { mount, unmountAll, waitUntil } from "../test/render";
import { App } from "./App";

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

const QUIZ = {
  id: "asm_quiz",
  title: "Control Flow Quiz",
  type: "quiz",
  course_code: "CS102",
  description: "<p>Loops and branches.</p>",
  open_date: new Date(Date.now() - 86_400_000).toISOString(),
  close_date: new Date(Date.now() + 86_400_000).toISOString(),
  duration: 1200,
  attempts_left: 2,
  in_progress_attempt_id: null,
};

it.each([
  ["the assessments list", "/assessments/view?id=asm_quiz"],
  ["its course", "/courses/view/assessment?id=asm_quiz&code=CS102"],
])("from %s, offline, says only that the materials are missing", async (_from, route) => {
  const shell = signedInShell()
    .answer("check_unsubmitted_attempts", [])
    .answer("get_local_assessment", JSON.stringify(QUIZ))
    .answer("get_attempt_by_assessment_id", null)
    .answer("get_auth_headers", { Authorization: "Bearer at-1" })
    .answer("get_cached_data", null)
    .answer("save_cached_data", null);
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ materials: [{ id: "mat_1", title: "Loop drills" }] }), { status: 200 })));
  const page = mount(<App />, route);
  await waitUntil(() => expect(page.text()).toContain("You're offline: the materials for this assessment are shown once you're back online."));
  await waitUntil(() => expect(page.container.querySelector("a.button.primary")?.textContent).toBe("Start attempt"));
  expect(page.text()).toContain("Loops and branches.");
  expect(page.text()).not.toContain("hasn't been loaded yet");
  expect(page.container.querySelector(".offline-notice")).toBeNull();

  // Back online, the list is read and shown where the line was.
  shell.answer("get_network_state", { is_online: true, quality: "online" });
  act(() => shell.emit("network-state-changed", { is_online: true, quality: "online" }));
  await waitUntil(() => expect(page.text()).toContain("Loop drills"));
  expect(page.text()).not.toContain("You're offline");
});
