// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { clearPendingAnswers, forgetPendingAnswer, readPendingAnswers, rememberPendingAnswer } from "./pendingAnswers";

const value = (answerText: string) => ({ answerText, answerUrl: null, metadata: null });

describe("unsent answers kept in the page's storage", () => {
  beforeEach(() => localStorage.clear());

  it("keeps the latest edit per question and forgets it only when that edit is the one written", () => {
    rememberPendingAnswer("att", "q1", value("a"));
    rememberPendingAnswer("att", "q1", value("ab"));
    rememberPendingAnswer("att", "q2", value("x"));
    forgetPendingAnswer("att", "q1", value("a")); // an older write landing does not forget the newer edit
    expect([...readPendingAnswers("att")].map(([id, v]) => [id, v.answerText])).toEqual([["q1", "ab"], ["q2", "x"]]);
    forgetPendingAnswer("att", "q1", value("ab"));
    forgetPendingAnswer("att", "q2", value("x"));
    expect(readPendingAnswers("att").size).toBe(0);
    expect(localStorage.getItem("kivo.pending-answers.att")).toBeNull();
  });

  it("keeps attempts apart and clears one attempt whole", () => {
    rememberPendingAnswer("att_1", "q1", value("a"));
    rememberPendingAnswer("att_2", "q1", value("b"));
    clearPendingAnswers("att_1");
    expect(readPendingAnswers("att_1").size).toBe(0);
    expect(readPendingAnswers("att_2").get("q1")?.answerText).toBe("b");
  });

  it.each([["not JSON", "{"], ["a list", "[1]"], ["a value without text", '{"q1":{"answerUrl":null}}']])(
    "reads nothing from storage holding %s",
    (_name, stored) => {
      localStorage.setItem("kivo.pending-answers.att", stored);
      expect(readPendingAnswers("att").size).toBe(0);
    },
  );
});
