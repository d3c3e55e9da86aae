// @vitest-environment happy-dom
// An assessment's page with an attempt started and not handed in shows it as in progress, with its time
// left and the way back into it, and counts the attempts left after it; never "Start attempt" beside it.
import { afterEach, expect, it } from "vitest";
import { signedInShell } from "../test/signedIn";
import { mount, unmountAll, waitUntil } from "../test/render";
import { App } from "./App";

const MINUTE = 60_000;

afterEach(() => {
  unmountAll();
});

function setUp(attemptsLeft: number, local: (() => Record<string, unknown>) | null, atService: string | null) {
  const assessment = {
    id: "asm_quiz",
    title: "Control Flow Quiz",
    type: "quiz",
    open_date: new Date(Date.now() - 86_400_000).toISOString(),
    close_date: new Date(Date.now() + 86_400_000).toISOString(),
    duration: 1200,
    attempts_left: attemptsLeft,
    in_progress_attempt_id: atService,
  };
  signedInShell()
    .answer("check_unsubmitted_attempts", [])
    .answer("get_local_assessment", JSON.stringify(assessment))
    .answer("get_attempt_by_assessment_id", () => (local ? JSON.stringify(local()) : null))
    .answer("get_attempt", () => (local ? JSON.stringify(local()) : null))
    .answer("compose_attempt_details", JSON.stringify({ assessment_duration: 1200, close_date: assessment.close_date }));
}

const running = () => ({ id: "att_1", status: "in_progress", elapsed_time: MINUTE, lastSyncTime: Date.now() });
const timeUp = () => ({ id: "att_1", status: "in_progress", elapsed_time: MINUTE, lastSyncTime: Date.now() - 25 * MINUTE });

it.each([
  ["this computer's attempt in progress", 1, running, null, "Resume attempt", ["In progress", "19 minutes left"], "None after this one"],
  ["the service's attempt in progress, not yet here", 2, null, "att_9", "Resume attempt", ["In progress"], "1 after this one"],
  ["an attempt whose time is up", 1, timeUp, null, "Submit attempt", ["Your time on this attempt is up"], "None after this one"],
  ["no attempt started", 1, null, null, "Start attempt", [], "1"],
])("with %s", async (_, attemptsLeft, local, atService, action, lines, left) => {
  setUp(attemptsLeft, local, atService);
  const page = mount(<App />, "/assessments/view?id=asm_quiz");
  const link = () => page.container.querySelector<HTMLAnchorElement>("a.button.primary");
  await waitUntil(() => expect(link()?.textContent).toBe(action));
  expect(link()!.getAttribute("href")).toBe("/assessments/attempt?id=asm_quiz");
  for (const line of lines) expect(page.text()).toContain(line);
  const definitions = [...page.container.querySelectorAll("dt")];
  expect(definitions.find((term) => term.textContent === "Attempts left")?.nextElementSibling?.textContent).toBe(left);
  expect(page.container.querySelectorAll("a.button.primary")).toHaveLength(1);
});
