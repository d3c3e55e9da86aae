// Compile-time checks of the argument rules: the build type-checks this file, and every line marked
// with @ts-expect-error must be refused by the compiler. Nothing here runs.
import type { invoke } from "./index";

declare const call: typeof invoke;

export function argumentRules(): void {
  void call("get_session");
  void call("get_auth_headers");
  void call("get_auth_headers", { failedToken: "t" });
  void call("save_answer", { attemptId: "a", questionId: "q", answerText: "x", answerUrl: null, metadata: null });
  // @ts-expect-error an optional value is sent as null, never left out
  void call("save_answer", { attemptId: "a", questionId: "q", answerText: "x", metadata: null });
  // @ts-expect-error a command that takes arguments needs them
  void call("get_attempt");
  // @ts-expect-error keys are camel case
  void call("get_attempt", { attempt_id: "a" });
  // @ts-expect-error records travel as JSON text
  void call("store_session", { sessionJson: { user: {} } });
  // @ts-expect-error the pages never send a user id with a location report
  void call("report_location", { attemptId: "a", sessionId: "a", examId: "e", latitude: 0, longitude: 0, accuracy: 1, userId: "u" });
  // @ts-expect-error no such command
  void call("no_such_command");
  // A call under a sign-in captured earlier, or under none.
  void call("save_cached_data", { cacheKey: "k", data: "{}" }, { session: 3 });
  void call("get_session", undefined, { session: null });
  // @ts-expect-error a captured sign-in is an object naming its count
  void call("save_cached_data", { cacheKey: "k", data: "{}" }, 3);
}
