// @vitest-environment happy-dom
// The inbox's conversation and a first message open together: a screen reader names each text box and each
// send button apart, by the words the student sees.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { App } from "./App";
import { onlineSignedInShell } from "../test/signedIn";
import { mount, unmountAll, waitUntil } from "../test/render";

const THREAD = { id: "thr_1", subject: "Question about the quiz grade", participants: [], unread_count: 0 };
const REPLIES: Record<string, unknown> = {
  "/api/messages/threads": { threads: [THREAD] },
  "/api/messages/threads/thr_1": { thread: THREAD },
  "/api/messages/threads/thr_1/messages": { messages: [{ id: "m1", body: "See the rubric.", author_name: "Dr. Adeyemi", created_at: "2026-03-01T10:00:00Z" }] },
  "/api/courses/contacts": { contacts: [{ id: "usr_lect", name: "Dr. Adeyemi", role: "instructor" }] },
};

beforeEach(() => {
  onlineSignedInShell();
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string | URL | Request) => new Response(JSON.stringify(REPLIES[new URL(String(url)).pathname] ?? {}), { status: 200 })),
  );
});

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

// The name a screen reader gives a control: its label's words for a text box, its own for a button.
function accessibleName(control: Element): string {
  if (control instanceof HTMLButtonElement) return control.textContent ?? "";
  return [...document.querySelectorAll("label")].find((label) => label.htmlFor === control.id)?.textContent ?? "";
}

it("names the reply's box and button apart from the first message's", async () => {
  const page = mount(<App />, "/inbox?tab=messages&thread=thr_1");
  await waitUntil(() => expect(page.text()).toContain("See the rubric."));
  act(() => [...document.querySelectorAll("button")].find((button) => button.textContent === "New message")!.click());
  await waitUntil(() => expect(page.container.querySelectorAll("form textarea")).toHaveLength(2));
  // Opened from its button, the first message asks whom to write to first.
  expect(document.activeElement?.tagName).toBe("SELECT");

  const forms = [...page.container.querySelectorAll("form")].filter((form) => form.querySelector("textarea"));
  const names = forms.map((form) => [accessibleName(form.querySelector("textarea")!), accessibleName(form.querySelector("button[type=submit]")!)]);
  expect(names).toEqual([
    ["Your message", "Send message"],
    ["Your reply", "Send reply"],
  ]);
});
