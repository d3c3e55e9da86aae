// Assessments, attempts, answers, flags, attachments and submissions as the core stores them, and the exam's
// timer.
import { CommandError, fetchedUrl, invoke, type SignIn } from "../../bridge";
import type { LoadedAsset } from "../richTextAssets";
import type { CommandArgs, ReplacedAnswer } from "../../bridge/commands";
import { record, parseJsonText, type Json } from "./values";

export interface UnsubmittedAttempt {
  attempt_id: string;
  assessment_id: string;
  title: string;
  answer_count: number;
  is_past_close: boolean;
}
export const checkUnsubmittedAttempts = async (): Promise<UnsubmittedAttempt[]> => {
  const value = await invoke("check_unsubmitted_attempts");
  return Array.isArray(value) ? (value as UnsubmittedAttempt[]) : [];
};

export interface LocalAssessment {
  id: string;
  title?: string;
  course_code?: string;
  course_name?: string;
  type?: string;
  assessment_type?: string;
  date?: string | null;
  open_date?: string | null;
  close_date?: string | null;
  duration?: number | null;
  [member: string]: unknown;
}
export const getLocalAssessments = async (): Promise<LocalAssessment[]> =>
  parseJsonText<LocalAssessment[]>(await invoke("get_local_assessments")) ?? [];
export const getLocalAssessment = async (assessmentId: string) =>
  parseJsonText<LocalAssessment>(await invoke("get_local_assessment", { assessmentId }));
export const composeAttemptDetails = async (assessmentId: string, attemptId: string) =>
  parseJsonText<Json>(await invoke("compose_attempt_details", { assessmentId, attemptId }));
export const startAssessment = async (assessmentId: string) => record(await invoke("start_assessment", { assessmentId }));
export const confirmAttemptStart = async (attemptId: string, assessmentId: string, declarationMarkdown: string | null) =>
  record(await invoke("confirm_attempt_start", { attemptId, assessmentId, declarationMarkdown }));
export const maximizeWindow = () => void invoke("maximize_window").catch(() => undefined);
export const getAttempt = async (attemptId: string) => parseJsonText<Json>(await invoke("get_attempt", { attemptId }));
export const getAttemptByAssessmentId = async (assessmentId: string) =>
  parseJsonText<Json>(await invoke("get_attempt_by_assessment_id", { assessmentId }));
export const saveAttempt = (attempt: Json, under?: SignIn) =>
  invoke("save_attempt", { attempt: JSON.stringify(attempt) }, under).then(() => undefined);
export const saveAnswer = (
  attemptId: string,
  questionId: string,
  answerText: string,
  answerUrl: string | null = null,
  metadata: Json | null = null,
  under?: SignIn,
) =>
  invoke(
    "save_answer",
    { attemptId, questionId, answerText, answerUrl, metadata: metadata === null ? null : JSON.stringify(metadata) },
    under,
  ).then(() => undefined);
// The attempt as the service holds it; the core keeps it as the attempt's local record.
export const getAttemptDetails = async (attemptId: string) =>
  parseJsonText<Json>(await invoke("get_attempt_details", { attemptId }));
// Answers the service already holds, stored as received: `answers` is the JSON text of an array of
// {question_id, student_answer}.
export const bulkSaveAnswers = (attemptId: string, answers: string, under?: SignIn) =>
  invoke("bulk_save_answers", { attemptId, answers }, under).then(() => undefined);
export const getAnswersForAttempt = async (attemptId: string) =>
  parseJsonText<Json[]>(await invoke("get_answers_for_attempt", { attemptId })) ?? [];
// The attempt's answers that the course service has not received yet.
export const getUnsyncedAnswers = async (attemptId: string) =>
  parseJsonText<Json[]>(await invoke("get_unsynced_answers", { attemptId })) ?? [];
export const replaceAnswer = async (answerId: string, attemptId: string, answer: ReplacedAnswer) =>
  record(await invoke("replace_answer", { answerId, attemptId, answer }));
export const toggleQuestionFlag = (attemptId: string, questionId: string) =>
  invoke("toggle_question_flag", { attemptId, questionId }).then(() => undefined);
export const getFlagsForAttempt = async (attemptId: string) =>
  parseJsonText<string[]>(await invoke("get_flags_for_attempt", { attemptId })) ?? [];

export interface SubmitAnswer {
  success: boolean;
  status: string | null;
  reason: string | null;
  message: string | null;
}
export const submitAssessment = async (attemptId: string, assessmentId: string): Promise<SubmitAnswer> => {
  const value = record(await invoke("submit_assessment", { attemptId, assessmentId }));
  const text = (member: unknown) => (typeof member === "string" ? member : null);
  return { success: value.success === true, status: text(value.status), reason: text(value.reason), message: text(value.message) };
};
export const getSubmissionsForAssessment = async (assessmentId: string) =>
  parseJsonText<Json[]>(await invoke("get_submissions_for_assessment", { assessmentId })) ?? [];
export const saveAttachment = (args: Omit<CommandArgs["save_attachment"], "metadata"> & { metadata: Json }, under?: SignIn) =>
  invoke("save_attachment", { ...args, metadata: JSON.stringify(args.metadata) }, under).then(() => undefined);
export const getAttachment = (questionId: string, attemptId: string) => invoke("get_attachment", { questionId, attemptId });
export const uploadAttachment = async (args: CommandArgs["upload_attachment"], under?: SignIn) =>
  record(await invoke("upload_attachment", args, under));
export const fetchRichTextAsset = async (key: string): Promise<string> => {
  const dataUrl = record(await invoke("fetch_rich_text_asset", { key })).dataUrl;
  if (typeof dataUrl !== "string") throw new Error("rich-text asset without a data URL");
  return dataUrl;
};
// "fetch_rich_text_asset" loaded by the web view as an image from the core's address for it: the bytes go
// to the image as they are, never through a script or a blob. In CORS mode, so that the load names the
// page's origin (the core serves the app's own pages only), and a view's image of the same address is
// this same load from the web view's memory. Holding it costs the page its pixels, known from the image's
// header when it has come; it is decoded only when asked, once the budget has taken it.
export function loadRichTextImage(key: string): Promise<LoadedAsset> {
  const url = fetchedUrl("fetch_rich_text_asset", { key });
  const image = new Image();
  image.crossOrigin = "anonymous";
  image.decoding = "async";
  return new Promise((resolve, reject) => {
    image.onload = () =>
      resolve({
        url,
        bytes: Math.max(1, image.naturalWidth * image.naturalHeight * 4),
        // Off the window's main thread, before a view draws it; an image that cannot be decoded ahead is
        // drawn as it is.
        decode: () => image.decode().catch(() => undefined),
        release: () => image.removeAttribute("src"),
      });
    image.onerror = () => reject(new CommandError("fetch_rich_text_asset", "the image could not be loaded"));
    image.src = url;
  });
}
// Keeps the images of these keys in the core's store for reading offline; answers how many are kept.
export const keepRichTextAssets = async (keys: string[]): Promise<number> => Number(await invoke("keep_rich_text_assets", { keys }));
export const getTimerRemainingMs = async (attemptId: string) => record(await invoke("get_timer_remaining_ms", { attemptId }));
export const startTimer = (attemptId: string, initialElapsedMs: number, durationMs: number) =>
  invoke("start_timer", { attemptId, initialElapsedMs, durationMs }).then(() => undefined);
