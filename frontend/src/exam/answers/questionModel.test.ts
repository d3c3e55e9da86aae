import { describe, expect, it } from "vitest";
import { questionView } from "./questionModel";

describe("questions read from the attempt details", () => {
  it.each([
    [{ id: "q", type: "multiple_choice", question_text: "Q", options: [{ id: "a", text: "Nucleus" }], marks: 4 }, "multiple_choice", [{ value: "a", label: "Nucleus" }], 4],
    [{ id: "q", type: "multiple_select", text: "Q", choices: ["Yes", "No"], points: 2 }, "multiple_select", [{ value: "Yes", label: "Yes" }, { value: "No", label: "No" }], 2],
    [{ id: "q", type: "ESSAY", question: "Q" }, "essay", [], null],
    [{ id: "q", type: "matching", question_text: "Q", marks: "3" }, "text", [], null],
    [{ id: "q", question_text: "Q" }, "text", [], null],
  ])("%j", (question, kind, choices, marks) => {
    const view = questionView(question as Record<string, unknown> & { id: string });
    expect([view.kind, view.choices, view.marks, view.html]).toEqual([kind, choices, marks, "Q"]);
  });

  it("passes the accepted file types to the picker", () => {
    expect(questionView({ id: "q", type: "file_upload", accepted_types: ["application/pdf", "image/png"] }).accept).toBe("application/pdf,image/png");
  });
});
