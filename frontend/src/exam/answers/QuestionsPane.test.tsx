// @vitest-environment happy-dom
// The questions pane in a test DOM on a fake shell: what reaches `save_answer` and in which order while
// the student types, moves and leaves; saved answers and flags shown again; flags and file answers.
import { act, createRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BridgeMessage } from "../../bridge/protocol";
import { clearSession, getSession, storeSession } from "../../services/core";
import { FakeShell } from "../../test/fakeShell";
import { mount, unmountAll, waitUntil, type Mounted } from "../../test/render";
import type { ExamQuestion } from "./questionModel";
import { QuestionsPane, type AnswersHandle } from "./QuestionsPane";

const QUESTIONS: ExamQuestion[] = [
  { id: "q1", type: "multiple_choice", question_text: "<p>Which organelle makes ATP?</p>", options: [{ id: "a", text: "Nucleus" }, { id: "b", text: "Mitochondrion" }], marks: 4 },
  { id: "q2", type: "multiple_select", question_text: "<p>Found in both?</p>", options: [{ id: "a", text: "Membrane" }, { id: "c", text: "Ribosomes" }], marks: 4 },
  { id: "q3", type: "short_answer", question_text: "<p>Name the process.</p>", marks: 2 },
  { id: "q4", type: "essay", question_text: "<p>Explain the membrane.</p>", marks: 6 },
  { id: "q5", type: "file_upload", question_text: "<p>Upload a sketch.</p>", accepted_types: ["image/png"], marks: 4 },
];

let shell: FakeShell;
let saves: { questionId: string; answerText: string; answerUrl: unknown; metadata: unknown }[];
// While closed, answer writes wait in the shell (a write in flight).
let gate: { open: () => void; wait: Promise<void> };
let attemptNumber = 0;
let attemptId: string;
// The core's data cache behind `get_cached_data` and `save_cached_data`.
let dataCache: Map<string, string>;
const pendingIn = (id: string): Record<string, { answerText: string }> => JSON.parse(dataCache.get(`pending_answers:${id}`) ?? "{}");

function closeGate() {
  let open!: () => void;
  const wait = new Promise<void>((resolve) => (open = resolve));
  gate = { open: () => act(() => open()), wait };
}

beforeEach(() => {
  // Each test its own attempt: the pane keeps reads of an attempt for a while within the page.
  attemptId = `att_${++attemptNumber}`;
  saves = [];
  dataCache = new Map();
  gate = { open: () => undefined, wait: Promise.resolve() };
  shell = new FakeShell().install();
  shell
    .answer("get_cached_data", (args) => dataCache.get(args.cacheKey as string) ?? null)
    .answer("save_cached_data", (args) => void dataCache.set(args.cacheKey as string, args.data as string))
    .answer("get_answers_for_attempt", JSON.stringify([{ attempt_id: attemptId, question_id: "q3", student_answer: { text: "Mitosis", url: null, metadata: null }, timestamp: 1, synced: false }]))
    .answer("get_flags_for_attempt", JSON.stringify(["q4"]))
    .answer("save_answer", (args) => {
      saves.push({ questionId: args.questionId as string, answerText: args.answerText as string, answerUrl: args.answerUrl, metadata: args.metadata });
    })
    .answer("toggle_question_flag", null)
    .answer("get_session", null)
    .answer("clear_session", null)
    .answer("store_session", null);
  const handler = (window as unknown as { webkit: { messageHandlers: { ovaro: { postMessage: (m: BridgeMessage) => Promise<string> } } } }).webkit.messageHandlers.ovaro;
  const post = handler.postMessage;
  handler.postMessage = async (message) => {
    if (message.cmd === "save_answer") await gate.wait;
    return post(message);
  };
});

afterEach(() => unmountAll());

function mountPane(keyboardLockdown = false) {
  const handle = createRef<AnswersHandle>() as React.RefObject<AnswersHandle | null>;
  const page = mount(<QuestionsPane attemptId={attemptId} assessmentId="asm_mid" questions={QUESTIONS} keyboardLockdown={keyboardLockdown} handle={handle} />);
  return { page, handle };
}

const heading = (page: Mounted) => page.container.querySelector("h2")?.textContent;
const navButton = (page: Mounted, number: number) => page.container.querySelectorAll<HTMLButtonElement>(".question-nav button")[number - 1];
const button = (page: Mounted, name: string) =>
  [...page.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === name) ?? (() => { throw new Error(`no button ${name}`); })();

function typeText(page: Mounted, selector: string, value: string) {
  const field = page.container.querySelector<HTMLInputElement | HTMLTextAreaElement>(selector);
  if (!field) throw new Error(`no ${selector}`);
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function goTo(page: Mounted, number: number) {
  act(() => navButton(page, number).click());
  await waitUntil(() => expect(heading(page)).toBe(`Question ${number} of 5`));
}

// The pane at question `number` with two edits of its `field`: the first written and held in flight, the
// second waiting behind it, kept in the core's store.
async function editsWaitingBehindAWrite(number: number, field: string, first: string, second: string) {
  const mounted = mountPane();
  await waitUntil(() => expect(heading(mounted.page)).toBe("Question 1 of 5"));
  await goTo(mounted.page, number);
  closeGate();
  typeText(mounted.page, field, first);
  typeText(mounted.page, field, second);
  await waitUntil(() => expect(pendingIn(attemptId)[`q${number}`]?.answerText).toBe(second));
  return mounted;
}

describe("the questions pane", () => {
  it("shows saved answers and flags", async () => {
    const { page, handle } = mountPane();
    await waitUntil(() => expect(heading(page)).toBe("Question 1 of 5"));
    expect(navButton(page, 3).getAttribute("aria-label")).toBe("Question 3, answered");
    expect(navButton(page, 4).getAttribute("aria-label")).toBe("Question 4, not answered, flagged");
    expect(navButton(page, 1).getAttribute("aria-current")).toBe("step");
    expect(handle.current!.summary()).toEqual({ answered: 1, total: 5 });
    await goTo(page, 3);
    expect(page.container.querySelector<HTMLInputElement>("input[type=text]")!.value).toBe("Mitosis");
    await goTo(page, 4);
    expect(page.text()).toContain("6 marks");
  });

  it("writes essay edits in order, latest value winning, and moves on only once they are written", async () => {
    const { page, handle } = mountPane();
    await waitUntil(() => expect(heading(page)).toBe("Question 1 of 5"));
    await goTo(page, 4);
    closeGate();
    typeText(page, "textarea", "The");
    typeText(page, "textarea", "The membrane");
    typeText(page, "textarea", "The membrane is selective");
    act(() => button(page, "Next").click());
    await waitUntil(() => expect(page.text()).toContain("Saving your answer…"));
    expect(heading(page)).toBe("Question 4 of 5");
    expect(saves).toEqual([]);
    gate.open();
    await waitUntil(() => expect(heading(page)).toBe("Question 5 of 5"));
    expect(saves.map((save) => save.answerText)).toEqual(["The", "The membrane is selective"]);
    expect(saves.every((save) => save.questionId === "q4" && save.answerUrl === null && save.metadata === null)).toBe(true);
    expect(handle.current!.summary()).toEqual({ answered: 2, total: 5 });

    // Choices: the option id, and a JSON list of ids for several (edits made while one is written may be
    // passed over, but what is written keeps the order of the edits and ends with the last).
    await goTo(page, 1);
    act(() => page.container.querySelectorAll<HTMLInputElement>("input[type=radio]")[1].click());
    await goTo(page, 2);
    for (const box of page.container.querySelectorAll<HTMLInputElement>("input[type=checkbox]")) act(() => box.click());
    act(() => page.container.querySelectorAll<HTMLInputElement>("input[type=checkbox]")[0].click());
    await act(() => handle.current!.flushAll());
    const written = saves.slice(2).map((save) => `${save.questionId}=${save.answerText}`);
    expect(written.slice(0, 2)).toEqual(["q1=b", 'q2=["a"]']);
    expect(written.at(-1)).toBe('q2=["c"]');
    expect(['q2=["a"]', 'q2=["a","c"]', 'q2=["c"]'].filter((edit) => written.includes(edit))).toEqual(written.slice(1));
  });

  it("stops the attempt's queue once it is submitted: a later edit is neither written nor kept", async () => {
    const { page, handle } = await editsWaitingBehindAWrite(4, "textarea", "Written before", "Waiting behind it");
    act(() => handle.current!.drop());
    typeText(page, "textarea", "Typed after the submission");
    gate.open();
    await act(() => handle.current!.flushAll());
    expect(saves.map((save) => save.answerText)).toEqual(["Written before"]);
    await waitUntil(() => expect(pendingIn(attemptId)).toEqual({}));
  });

  it("keeps a typed answer when the pane goes away while its write is in flight, and shows it again on return", async () => {
    const first = mountPane();
    await waitUntil(() => expect(heading(first.page)).toBe("Question 1 of 5"));
    await goTo(first.page, 3);
    closeGate();
    typeText(first.page, "input[type=text]", "Mitosis and cytokinesis");
    typeText(first.page, "input[type=text]", "Mitosis");
    typeText(first.page, "input[type=text]", "Mitosis (cell division)");
    unmountAll();
    gate.open();
    await waitUntil(() => expect(saves.map((save) => save.answerText)).toEqual(["Mitosis and cytokinesis", "Mitosis (cell division)"]));
    // Mounted again within the page: the kept read carries the last edit, not the core's earlier answer.
    const second = mountPane();
    await waitUntil(() => expect(heading(second.page)).toBe("Question 1 of 5"));
    await goTo(second.page, 3);
    expect(second.page.container.querySelector<HTMLInputElement>("input[type=text]")!.value).toBe("Mitosis (cell division)");
  });

  it("keeps each edit in the core's store until the core holds it, and replays what a reload cut off", async () => {
    const first = mountPane();
    await waitUntil(() => expect(heading(first.page)).toBe("Question 1 of 5"));
    await goTo(first.page, 3);
    closeGate();
    typeText(first.page, "input[type=text]", "Mitosis and cytokinesis");
    typeText(first.page, "input[type=text]", "Mitosis (cell division)");
    // The second edit waits behind the write in flight: only the core's store holds it, and nothing of
    // it is in the web view's own storage.
    await waitUntil(() => expect(pendingIn(attemptId).q3?.answerText).toBe("Mitosis (cell division)"));
    expect(localStorage.length + sessionStorage.length).toBe(0);
    gate.open();
    await waitUntil(() => expect(saves.map((save) => save.answerText)).toEqual(["Mitosis and cytokinesis", "Mitosis (cell division)"]));
    await waitUntil(() => expect(pendingIn(attemptId)).toEqual({}));
    unmountAll();

    // A reload: a new attempt's pane with nothing kept in memory, and an edit the reload cut off in storage.
    attemptId = `att_${++attemptNumber}`;
    saves = [];
    dataCache.set(`pending_answers:${attemptId}`, JSON.stringify({ q3: { answerText: "Binary fission", answerUrl: null, metadata: null } }));
    const second = mountPane();
    // Written again (the test renders in strict mode, which opens the pane twice: the same value may be written twice).
    await waitUntil(() => expect(saves.length).toBeGreaterThan(0));
    expect(new Set(saves.map((save) => JSON.stringify(save)))).toEqual(new Set([JSON.stringify({ questionId: "q3", answerText: "Binary fission", answerUrl: null, metadata: null })]));
    await goTo(second.page, 3);
    expect(second.page.container.querySelector<HTMLInputElement>("input[type=text]")!.value).toBe("Binary fission");
    await waitUntil(() => expect(pendingIn(attemptId)).toEqual({}));
  });

  it("writes under the sign-in it opened in: what is still queued at the sign-out is refused, and the queue ends without a word", async () => {
    // The page knows its sign-in, as every signed-in page does.
    await getSession();
    const began = shell.session;
    const { page, handle } = await editsWaitingBehindAWrite(3, "input[type=text]", "Meiosis", "Meiosis II");
    const kept = dataCache.get(`pending_answers:${attemptId}`);

    const quiet = [vi.spyOn(console, "warn"), vi.spyOn(console, "error")];
    await clearSession();
    await storeSession('{"user":{"id":"usr_next"}}');
    gate.open();
    await waitUntil(() => expect(shell.refused.map((call) => call.cmd)).toContain("save_answer"));
    await act(() => handle.current!.flushAll());
    // Nothing of the first student's is written under the next student's sign-in, nor tried again under it.
    expect(saves).toEqual([]);
    const written = shell.posted.filter((call) => call.cmd === "save_answer" || call.cmd === "save_cached_data");
    expect(written.filter((call) => call.session !== began)).toEqual([]);
    expect(dataCache.get(`pending_answers:${attemptId}`)).toBe(kept);
    // The queue has ended: a later edit is neither written nor kept, and no failure is shown or logged.
    const calls = shell.posted.length;
    typeText(page, "input[type=text]", "Typed after the sign-out");
    await act(() => handle.current!.flushAll());
    expect(shell.posted.slice(calls).filter((call) => call.cmd === "save_answer" || call.cmd === "save_cached_data")).toEqual([]);
    expect(page.container.querySelector("[aria-live=polite]")?.textContent ?? "").not.toContain("Not saved");
    for (const spy of quiet) expect(spy).not.toHaveBeenCalled();
    for (const spy of quiet) spy.mockRestore();
  });

  describe("offline, the save line says where the answer is, as the core knows it", () => {
    const saveLine = (page: Mounted) => page.container.querySelector(".save-line")?.textContent;
    const goOffline = () =>
      act(() => {
        shell.answer("get_network_state", { is_online: false, quality: "offline" });
        shell.emit("network-state-changed", { is_online: false, quality: "offline" });
      });
    // unsent: the questions whose answer the core has not had received, as it answers after each save.
    it.each([
      ["received before the network went", [], "Saved — received by the course service"],
      ["still waiting to be sent", ["q4"], "Saved on this computer — sent when you're back online"],
      ["received while another question waits", ["q2"], "Saved — received by the course service"],
    ])("an answer %s", async (_name, unsent, line) => {
      shell.answer("get_unsynced_answers", JSON.stringify(unsent.map((question_id) => ({ question_id, student_answer: { text: "x" } }))));
      const { page } = mountPane();
      await waitUntil(() => expect(heading(page)).toBe("Question 1 of 5"));
      await goTo(page, 4);
      typeText(page, "textarea", "The membrane is selective");
      await waitUntil(() => expect(saveLine(page)).toBe("Saved"));
      goOffline();
      await waitUntil(() => expect(saveLine(page)).toBe(line));
    });

    it("a received answer changed offline waits on this computer again", async () => {
      let unsent: string[] = [];
      shell.answer("get_unsynced_answers", () => JSON.stringify(unsent.map((question_id) => ({ question_id }))));
      shell.answer("save_answer", (args) => void (unsent = [...unsent, args.questionId as string]));
      const { page } = mountPane();
      await waitUntil(() => expect(heading(page)).toBe("Question 1 of 5"));
      await goTo(page, 4);
      typeText(page, "textarea", "The membrane");
      await waitUntil(() => expect(saveLine(page)).toBe("Saved"));
      unsent = []; // the service took it
      goOffline();
      await waitUntil(() => expect(saveLine(page)).toBe("Saved — received by the course service"));
      typeText(page, "textarea", "The membrane is selective");
      await waitUntil(() => expect(saveLine(page)).toBe("Saved on this computer — sent when you're back online"));
    });
  });

  it("marks a question whose write failed, announces it, and saves it again with the next edit", async () => {
    let refuse = true;
    shell.answer("save_answer", (args) => {
      if (refuse) throw new Error("database is locked");
      saves.push({ questionId: args.questionId as string, answerText: args.answerText as string, answerUrl: args.answerUrl, metadata: args.metadata });
    });
    const { page } = mountPane();
    await waitUntil(() => expect(heading(page)).toBe("Question 1 of 5"));
    await goTo(page, 3);
    typeText(page, "input[type=text]", "Meiosis");
    await waitUntil(() => expect(navButton(page, 3).getAttribute("aria-label")).toBe("Question 3, answered, not saved"));
    expect(page.container.querySelector("[aria-live=polite]")!.textContent).toContain("Not saved: question 3");
    refuse = false;
    typeText(page, "input[type=text]", "Mitosis");
    await waitUntil(() => expect(navButton(page, 3).getAttribute("aria-label")).toBe("Question 3, answered"));
    expect(saves.map((save) => save.answerText)).toEqual(["Mitosis"]);
  });

  it("flags at once and turns the flag back when the core refuses", async () => {
    let release!: () => void;
    shell.answer("toggle_question_flag", () => {
      throw new Error("attempt locked");
    });
    const handler = (window as unknown as { webkit: { messageHandlers: { ovaro: { postMessage: (m: BridgeMessage) => Promise<string> } } } }).webkit.messageHandlers.ovaro;
    const post = handler.postMessage;
    const held = new Promise<void>((resolve) => (release = resolve));
    handler.postMessage = async (message) => {
      if (message.cmd === "toggle_question_flag") await held;
      return post(message);
    };
    const { page } = mountPane();
    await waitUntil(() => expect(heading(page)).toBe("Question 1 of 5"));
    act(() => button(page, "Flag for review").click());
    expect(navButton(page, 1).getAttribute("aria-label")).toBe("Question 1, not answered, flagged");
    expect(button(page, "Flag for review").getAttribute("aria-pressed")).toBe("true");
    act(() => release());
    await waitUntil(() => expect(navButton(page, 1).getAttribute("aria-label")).toBe("Question 1, not answered"));
    expect(page.text()).toContain("The flag of question 1 could not be changed");
    expect(shell.calls("toggle_question_flag")).toEqual([{ attemptId, questionId: "q1" }]);
  });

  it("releases the key blocking around the picker, stores and uploads a picked file and saves the answer", async () => {
    shell
      .answer("stop_keyboard_lockdown", null)
      .answer("start_keyboard_lockdown", null)
      .answer("save_attachment", null)
      .answer("upload_attachment", (args) => ({ uploadStatus: "uploaded", storageKey: `store/${args.fileName}`, fileUrl: `https://files.test/${args.fileName}` }));
    const { page } = mountPane(true);
    await waitUntil(() => expect(heading(page)).toBe("Question 1 of 5"));
    await goTo(page, 5);
    const input = page.container.querySelector<HTMLInputElement>("input[type=file]")!;
    const order: string[] = [];
    input.click = () => void order.push(`picker opened after ${shell.posted.filter((m) => m.cmd.includes("keyboard_lockdown")).map((m) => m.cmd).join(",")}`);
    act(() => button(page, "Attach files").click());
    expect(order).toEqual(["picker opened after stop_keyboard_lockdown"]);
    const file = new File(["sketch bytes"], "sketch.png", { type: "image/png" });
    Object.defineProperty(input, "files", { configurable: true, value: [file] });
    act(() => input.dispatchEvent(new Event("change", { bubbles: true })));
    await waitUntil(() => expect(saves).toHaveLength(1));
    expect(shell.calls("start_keyboard_lockdown")).toHaveLength(1);
    const [upload] = shell.calls("upload_attachment");
    expect(upload.answerQuestionId).toBe("q5");
    expect(upload.questionId).toMatch(/^q5#[0-9a-f]{16}$/);
    expect(shell.calls("save_attachment")[0].questionId).toBe(upload.questionId);
    expect(saves[0]).toMatchObject({ questionId: "q5", answerText: "sketch.png", answerUrl: "https://files.test/sketch.png" });
    expect(JSON.parse(saves[0].metadata as string)).toMatchObject({ attachmentId: "q5", fileCount: 1, file_names: ["sketch.png"], uploadStatus: "uploaded" });
    await waitUntil(() => expect(page.text()).toContain("Uploaded"));
    expect(navButton(page, 5).getAttribute("aria-label")).toBe("Question 5, answered");
  });
});

it("leaves the key blocking alone around the picker when the exam does not block keys", async () => {
  const { page } = mountPane(false);
  await waitUntil(() => expect(heading(page)).toBe("Question 1 of 5"));
  await goTo(page, 5);
  const input = page.container.querySelector<HTMLInputElement>("input[type=file]")!;
  let opened = 0;
  input.click = () => void (opened += 1);
  act(() => button(page, "Attach files").click());
  expect(opened).toBe(1);
  expect(shell.posted.filter((message) => message.cmd.endsWith("keyboard_lockdown"))).toEqual([]);
});
