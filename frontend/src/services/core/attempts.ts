// One typed function per command the pages call. Each sends exactly the argument keys the core expects
// (an absent optional as null) and reads back only the answer members the pages rely on. Answers that the
// core gives as JSON text are parsed here, so that no page parses a command's text itself.
import { invoke, post } from "./index";
import type { CommandArgs, PermissionId, ReplacedAnswer } from "./commands";

type Json = Record<string, unknown>;

function record(value: unknown): Json {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : {};
}

// JSON text answered by a command; null stays null.
export function parseJsonText<T>(value: unknown): T | null {
  if (value === null || value === undefined) return null;
  if (typeof value !== "string") return value as T;
  return JSON.parse(value) as T;
}

function asNumber(value: unknown, fallback = 0): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

// ---- session and identity --------------------------------------------------------------------------

export const getSession = async (): Promise<string | null> => {
  const value = await invoke("get_session");
  return typeof value === "string" ? value : null;
};
export const storeSession = (sessionJson: string) => invoke("store_session", { sessionJson }).then(() => undefined);
export const clearSession = () => invoke("clear_session").then(() => undefined);
// Without a refused token the core answers the current headers; with one it renews the session first.
export const getAuthHeaders = async (failedToken?: string): Promise<Record<string, string>> => {
  const answer = await (failedToken === undefined ? invoke("get_auth_headers") : invoke("get_auth_headers", { failedToken }));
  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(record(answer))) if (typeof value === "string") headers[name] = value;
  return headers;
};
export const getDeviceFingerprint = () => invoke("get_device_fingerprint");

// ---- the data cache --------------------------------------------------------------------------------

export const getCachedData = async (cacheKey: string): Promise<string | null> => {
  const value = await invoke("get_cached_data", { cacheKey });
  return typeof value === "string" ? value : null;
};
export const saveCachedData = (cacheKey: string, data: string) =>
  invoke("save_cached_data", { cacheKey, data }).then(() => undefined);

// ---- documents kept for reading offline -------------------------------------------------------------

export interface KeptMaterial {
  version: string;
  dataBase64: string;
}
export const getKeptMaterial = async (materialId: string): Promise<KeptMaterial | null> => {
  const value = record(await invoke("get_kept_material", { materialId }));
  return typeof value.version === "string" && typeof value.dataBase64 === "string"
    ? { version: value.version, dataBase64: value.dataBase64 }
    : null;
};
export const keepMaterial = (materialId: string, version: string, dataBase64: string) =>
  invoke("keep_material", { materialId, version, dataBase64 }).then(() => undefined);

// ---- network, sync and background ------------------------------------------------------------------

export type Quality = "online" | "unstable" | "offline";
export interface NetworkState {
  isOnline: boolean;
  quality: Quality;
}

export function networkStateOf(answer: unknown): NetworkState {
  const value = record(answer);
  const quality: Quality = value.quality === "unstable" || value.quality === "offline" ? value.quality : "online";
  const isOnline = value.is_online !== false;
  return { isOnline, quality: isOnline ? quality : "offline" };
}

export const getNetworkState = async (): Promise<NetworkState> => networkStateOf(await invoke("get_network_state"));

export interface SyncStatus {
  isProcessing: boolean;
  pendingCount: number;
  failedCount: number;
  lastSyncTime: string | null;
}
export const IDLE_SYNC_STATUS: SyncStatus = { isProcessing: false, pendingCount: 0, failedCount: 0, lastSyncTime: null };

export const getSyncStatus = async (): Promise<SyncStatus> => {
  const value = record(await invoke("get_sync_status"));
  return {
    isProcessing: value.is_processing === true,
    pendingCount: asNumber(value.pending_count),
    failedCount: asNumber(value.failed_count),
    lastSyncTime: typeof value.last_sync_time === "string" ? value.last_sync_time : null,
  };
};
export const forceRetryAllFailed = async () => asNumber(await invoke("force_retry_all_failed"));
export const getAttemptSyncStatus = async (attemptId: string) => record(await invoke("get_attempt_sync_status", { attemptId }));

export interface BackgroundStatus {
  running: boolean;
  waiting: number;
  lastSentAt: string | null;
}
export const getBackgroundStatus = async (): Promise<BackgroundStatus> => {
  const value = record(await invoke("get_background_status"));
  return {
    running: value.running === true,
    waiting: asNumber(value.waiting),
    lastSentAt: typeof value.lastSentAt === "string" ? value.lastSentAt : null,
  };
};
export const syncNow = () => invoke("sync_now").then(() => undefined);

// An attempt with work the course service has not received; it stays on this computer through a sign-out.
export interface UnsentWork {
  attempt_id: string;
  title: string;
  state: "in_progress" | "submitted";
}
export const listUnsentWork = async (): Promise<UnsentWork[]> => {
  const value = await invoke("list_unsent_work");
  if (!Array.isArray(value)) return [];
  return value.map((item) => {
    const entry = record(item);
    return {
      attempt_id: typeof entry.attempt_id === "string" ? entry.attempt_id : "",
      title: typeof entry.title === "string" && entry.title ? entry.title : "An assessment",
      state: entry.state === "in_progress" ? "in_progress" : "submitted",
    };
  });
};

// ---- assessments, attempts and answers -------------------------------------------------------------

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
export const saveAttempt = (attempt: Json) => invoke("save_attempt", { attempt: JSON.stringify(attempt) }).then(() => undefined);
export const saveAnswer = (
  attemptId: string,
  questionId: string,
  answerText: string,
  answerUrl: string | null = null,
  metadata: Json | null = null,
) =>
  invoke("save_answer", {
    attemptId,
    questionId,
    answerText,
    answerUrl,
    metadata: metadata === null ? null : JSON.stringify(metadata),
  }).then(() => undefined);
// The attempt as the service holds it; the core keeps it as the attempt's local record.
export const getAttemptDetails = async (attemptId: string) =>
  parseJsonText<Json>(await invoke("get_attempt_details", { attemptId }));
// Answers the service already holds, stored as received: `answers` is the JSON text of an array of
// {question_id, student_answer}.
export const bulkSaveAnswers = (attemptId: string, answers: string) =>
  invoke("bulk_save_answers", { attemptId, answers }).then(() => undefined);
export const getAnswersForAttempt = async (attemptId: string) =>
  parseJsonText<Json[]>(await invoke("get_answers_for_attempt", { attemptId })) ?? [];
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
export const saveAttachment = (args: Omit<CommandArgs["save_attachment"], "metadata"> & { metadata: Json }) =>
  invoke("save_attachment", { ...args, metadata: JSON.stringify(args.metadata) }).then(() => undefined);
export const getAttachment = (questionId: string, attemptId: string) => invoke("get_attachment", { questionId, attemptId });
export const uploadAttachment = async (args: CommandArgs["upload_attachment"]) => record(await invoke("upload_attachment", args));
export const fetchRichTextAsset = async (key: string): Promise<string> => {
  const dataUrl = record(await invoke("fetch_rich_text_asset", { key })).dataUrl;
  if (typeof dataUrl !== "string") throw new Error("rich-text asset without a data URL");
  return dataUrl;
};
export const getTimerRemainingMs = async (attemptId: string) => record(await invoke("get_timer_remaining_ms", { attemptId }));
export const startTimer = (attemptId: string, initialElapsedMs: number, durationMs: number) =>
  invoke("start_timer", { attemptId, initialElapsedMs, durationMs }).then(() => undefined);

// ---- readiness, device and permissions -------------------------------------------------------------

export type ReadinessState = "ready" | "notAllowed" | "blocked" | "stale" | "restart" | "missing" | "busy" | "unknown";
const READINESS_STATES: readonly ReadinessState[] = ["ready", "notAllowed", "blocked", "stale", "restart", "missing", "busy", "unknown"];
export function readinessStateOf(value: unknown): ReadinessState {
  return READINESS_STATES.includes(value as ReadinessState) ? (value as ReadinessState) : "unknown";
}
export interface ComputerReady {
  platform: string;
  camera: ReadinessState;
  microphone: ReadinessState;
  screen: ReadinessState;
  keyboard: ReadinessState;
}
export const checkComputerReady = async (): Promise<ComputerReady> => {
  const value = record(await invoke("check_computer_ready"));
  return {
    platform: typeof value.platform === "string" ? value.platform : "other",
    camera: readinessStateOf(value.camera),
    microphone: readinessStateOf(value.microphone),
    screen: readinessStateOf(value.screen),
    keyboard: readinessStateOf(value.keyboard),
  };
};
export const openPermissionSettings = (permission: PermissionId) =>
  invoke("open_permission_settings", { permission }).then(() => undefined);
export const restartApp = () => invoke("restart_app").then(() => undefined);
// A boolean answer; anything else counts as unknown (null).
export const checkScreenRecordingPermission = async () => {
  const value = await invoke("check_screen_recording_permission");
  return typeof value === "boolean" ? value : null;
};
export const checkAccessibilityPermission = async () => {
  const value = await invoke("check_accessibility_permission");
  return typeof value === "boolean" ? value : null;
};
export const requestScreenRecordingPermission = () => invoke("request_screen_recording_permission").then(() => undefined);
export const requestAccessibilityPermission = () => invoke("request_accessibility_permission").then(() => undefined);
export const checkDiskSpace = async () => {
  const mb = record(await invoke("check_disk_space")).availableMb;
  return typeof mb === "number" ? mb : null;
};

// ---- updates and start at login --------------------------------------------------------------------

export interface UpdateStatus {
  current_version: string;
  update_available: boolean;
  latest_version: string | null;
  release_notes: string | null;
}
export const INITIAL_UPDATE_STATUS: UpdateStatus = {
  current_version: "0.0.0",
  update_available: false,
  latest_version: null,
  release_notes: null,
};
export function updateStatusOf(value: unknown): UpdateStatus {
  const status = record(value);
  const text = (member: unknown) => (typeof member === "string" ? member : null);
  return {
    current_version: text(status.current_version) ?? INITIAL_UPDATE_STATUS.current_version,
    update_available: status.update_available === true,
    latest_version: text(status.latest_version),
    release_notes: text(status.release_notes),
  };
}
export const getCurrentVersion = async () => String(await invoke("get_current_version"));
export const checkForUpdate = async () => updateStatusOf(await invoke("check_for_update"));
export const installUpdate = () => invoke("install_update").then(() => undefined);

export const isAutostartEnabled = async () => (await invoke("plugin:autostart|is_enabled")) === true;
export const enableAutostart = () => invoke("plugin:autostart|enable").then(() => undefined);
export const disableAutostart = () => invoke("plugin:autostart|disable").then(() => undefined);

// ---- exam recorders and camera watch ---------------------------------------------------------------

export type RecordingType = "camera" | "audio";

export interface RecordingSession {
  id: number;
  sessionType: string;
  status: string;
  startedAt: number;
  currentChunkIndex: number;
  totalChunks: number;
  totalSize: number;
}

// The core names the type `type` in its session rows; `sessionType` is read first.
export function recordingSessionOf(value: unknown): RecordingSession {
  const session = record(value);
  const type = session.sessionType ?? session.type;
  return {
    id: asNumber(session.id),
    sessionType: typeof type === "string" ? type : "",
    status: typeof session.status === "string" ? session.status : "",
    startedAt: asNumber(session.startedAt),
    currentChunkIndex: asNumber(session.currentChunkIndex),
    totalChunks: asNumber(session.totalChunks),
    totalSize: asNumber(session.totalSize),
  };
}

export interface RecordingSessionUpdate {
  status?: string;
  stoppedAt?: number;
  errorMessage?: string;
  currentChunkIndex?: number;
  totalChunks?: number;
  totalSize?: number;
}

export const createRecordingSession = async (attemptId: string, sessionType: RecordingType): Promise<number> => {
  const id = await invoke("create_recording_session", { attemptId, sessionType });
  if (typeof id !== "number" || id <= 0) throw new Error(`create_recording_session answered ${JSON.stringify(id)}`);
  return id;
};
export const updateRecordingSession = (sessionId: number, update: RecordingSessionUpdate) =>
  invoke("update_recording_session", { sessionId, updateJson: JSON.stringify(update) }).then(() => undefined);
export const getRecordingSession = async (sessionId: number): Promise<RecordingSession | null> => {
  const value = parseJsonText<unknown>(await invoke("get_recording_session", { sessionId }));
  return value === null ? null : recordingSessionOf(value);
};
export const getSessionsForAttempt = async (attemptId: string): Promise<RecordingSession[]> => {
  const value = parseJsonText<unknown>(await invoke("get_sessions_for_attempt", { attemptId }));
  return Array.isArray(value) ? value.map(recordingSessionOf) : [];
};
function sessionOrNull(answer: unknown): RecordingSession | null {
  const value = parseJsonText<unknown>(answer);
  return value === null ? null : recordingSessionOf(value);
}
// The session of a type that is still recording, or null.
export const getActiveSession = async (attemptId: string, sessionType: RecordingType) =>
  sessionOrNull(await invoke("get_active_session", { attemptId, sessionType }));
export const getActiveAudioSession = async (attemptId: string) => sessionOrNull(await invoke("get_active_audio_session", { attemptId }));
export interface RecordingStats {
  totalVideoChunks: number;
  uploadedVideoChunks: number;
  totalAudioChunks: number;
  uploadedAudioChunks: number;
}
export const getRecordingStats = async (attemptId: string): Promise<RecordingStats> => {
  const stats = record(parseJsonText<unknown>(await invoke("get_recording_stats", { attemptId })));
  return {
    totalVideoChunks: asNumber(stats.totalVideoChunks),
    uploadedVideoChunks: asNumber(stats.uploadedVideoChunks),
    totalAudioChunks: asNumber(stats.totalAudioChunks),
    uploadedAudioChunks: asNumber(stats.uploadedAudioChunks),
  };
};
export interface SavedChunk {
  filePath: string;
  sha256: string | null;
}
// "save_chunk_blob" with the bytes as they are, posted beside the bridge instead of as Base64 inside it.
export const saveChunkBytes = async (attemptId: string, chunkType: RecordingType, chunkIndex: number, bytes: Uint8Array<ArrayBuffer>): Promise<SavedChunk> => {
  const value = record(await post("save_chunk_blob", { attemptId, chunkType, chunkIndex }, bytes));
  if (typeof value.filePath !== "string" || value.filePath === "") throw new Error("save_chunk_blob answered no file");
  return { filePath: value.filePath, sha256: typeof value.sha256 === "string" ? value.sha256 : null };
};
export const addVideoChunk = (args: CommandArgs["add_video_chunk"]) => invoke("add_video_chunk", args).then(() => undefined);
export const addAudioChunk = (args: CommandArgs["add_audio_chunk"]) => invoke("add_audio_chunk", args).then(() => undefined);

// The stored device profile's tier settings, null when no profile is younger than a day.
export const storedTierConfig = async (): Promise<Record<string, unknown> | null> => {
  const profile = await getDeviceProfile(86_400_000);
  return profile && typeof profile.tier === "string" ? getTierConfig(profile.tier) : null;
};

// ---- exam set-up: screen test, location and environment --------------------------------------------

// The path of the test clip.
export const runScreenRecordingTest = async (durationSecs: number) => String(await invoke("run_screen_recording_test", { durationSecs }));
export interface AdapterCheck {
  canProceed: boolean;
  errorMessage: string | null;
}
export const verifyEnvironmentAdapters = async (attemptId: string, examSalt: string): Promise<AdapterCheck> => {
  const value = record(await invoke("verify_environment_adapters", { attemptId, examSalt }));
  return { canProceed: value.can_proceed === true, errorMessage: typeof value.error_message === "string" ? value.error_message : null };
};
export const reportLocation = (attemptId: string, assessmentId: string, fix: { latitude: number; longitude: number; accuracy: number }) =>
  invoke("report_location", {
    attemptId,
    sessionId: attemptId,
    examId: assessmentId,
    latitude: fix.latitude,
    longitude: fix.longitude,
    accuracy: fix.accuracy,
  }).then(() => undefined);

// ---- exam view: lockdown, screen recording, monitoring and the stored tier -----------------------------

// Commands that answer nothing the pages read.
const done = (promise: Promise<unknown>) => promise.then(() => undefined);

export const enterExamLockdown = () => done(invoke("enter_exam_lockdown"));
export const exitExamLockdown = () => done(invoke("exit_exam_lockdown"));
// Also released around the file picker of a file answer.
export const startKeyboardLockdown = () => done(invoke("start_keyboard_lockdown"));
export const stopKeyboardLockdown = () => done(invoke("stop_keyboard_lockdown"));
export const startFocusGuard = () => done(invoke("start_focus_guard"));
export const stopFocusGuard = () => done(invoke("stop_focus_guard"));
export const startScreenCaptureAutoKill = () => done(invoke("start_screen_capture_auto_kill"));
export const stopScreenCaptureAutoKill = () => done(invoke("stop_screen_capture_auto_kill"));
export const collectSystemInfo = async () => record(await invoke("collect_system_info"));
export const startScreenRecording = (attemptId: string, maxHeight: number | null) =>
  done(invoke("start_screen_recording", { attemptId, maxHeight }));
export const stopScreenRecording = () => done(invoke("stop_screen_recording"));
export const startEnvironmentMonitoring = (attemptId: string, examSalt: string) =>
  done(invoke("start_environment_monitoring", { attemptId, examSalt }));
export const stopEnvironmentMonitoring = (attemptId: string) => done(invoke("stop_environment_monitoring", { attemptId }));
// The stored device profile of the last day, or null.
export const getDeviceProfile = async (maxAgeMs: number) => {
  const value = await invoke("get_device_profile", { maxAgeMs });
  return value === null || value === undefined ? null : record(parseJsonText<unknown>(value));
};
export const getTierConfig = async (tier: string) => record(parseJsonText<unknown>(await invoke("get_tier_config", { tier })));

// ---- exam activity, after-submit and assignment pages ----------------------------------------------

export interface ActivitySource {
  attemptId: string;
  examId: string;
  sessionId: string;
  userId: string | null;
}
export const logActivityEvent = (source: ActivitySource, eventType: string, metadata: string, timestamp: number) =>
  invoke("log_activity_event", { ...source, eventType, metadata, timestamp }).then(() => undefined);
export const flushActivityBatch = (source: ActivitySource) => invoke("flush_activity_batch", { ...source }).then(() => undefined);

export interface ChunkUploadStatus {
  videoTotal: number;
  videoUploaded: number;
  videoPending: number;
  audioTotal: number;
  audioUploaded: number;
  audioPending: number;
}
export const getChunkUploadStatus = async (attemptId: string): Promise<ChunkUploadStatus> => {
  const value = record(await invoke("get_chunk_upload_status", { attemptId }));
  return {
    videoTotal: asNumber(value.video_total),
    videoUploaded: asNumber(value.video_uploaded),
    videoPending: asNumber(value.video_pending),
    audioTotal: asNumber(value.audio_total),
    audioUploaded: asNumber(value.audio_uploaded),
    audioPending: asNumber(value.audio_pending),
  };
};

export interface AttemptSyncStatus {
  attemptId: string;
  pending: number;
  failed: number;
  submitState: string | null;
  refusal: string | null;
}
// The answer of `get_attempt_sync_status`, which is also the payload of "sync-attempt-changed".
export function attemptSyncStatusOf(answer: unknown): AttemptSyncStatus {
  const value = record(answer);
  const text = (member: unknown) => (typeof member === "string" ? member : null);
  return {
    attemptId: text(value.attempt_id) ?? "",
    pending: asNumber(value.pending),
    failed: asNumber(value.failed),
    submitState: text(value.submit_state),
    refusal: text(value.refusal),
  };
}

// ---- exam set-up: device profile, tier and baseline photo ------------------------------------------

// The stored profile's tier (null when no profile younger than `maxAgeMs` is stored).
export const getDeviceProfileTier = async (maxAgeMs: number): Promise<string | null> => {
  const tier = (await getDeviceProfile(maxAgeMs))?.tier;
  return typeof tier === "string" && tier !== "" ? tier : null;
};
export const getHardwareSpecs = async (): Promise<{ cpuCount: number; totalMemoryMb: number }> => {
  const answer = await invoke("get_hardware_specs");
  const [cpuCount, totalMemoryMb] = Array.isArray(answer) ? answer : [];
  return { cpuCount: asNumber(cpuCount), totalMemoryMb: asNumber(totalMemoryMb) };
};
// Stores the measured profile; answers its tier.
export const saveDeviceProfile = async (args: CommandArgs["save_device_profile"]): Promise<string> => {
  const tier = record(parseJsonText<unknown>(await invoke("save_device_profile", args))).tier;
  if (typeof tier !== "string" || tier === "") throw new Error("The device profile was stored without a tier");
  return tier;
};
export const saveBaselinePhoto = (args: CommandArgs["save_baseline_photo"]) =>
  invoke("save_baseline_photo", args).then(() => undefined);
// The calibration stored with the attempt's baseline photo, as stored (null when there is none).
export const getBaselineCalibration = async (attemptId: string): Promise<unknown> =>
  parseJsonText<unknown>(await invoke("get_baseline_calibration", { attemptId }));
