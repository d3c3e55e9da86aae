// The arguments the pages send with each command they call, as the core expects them: camel-case keys,
// and every optional value present, as null when absent. Records travel as JSON text (`sessionJson`,
// `attempt`, `metadata`, `calibrationJson`, `updateJson`); only `replace_answer` sends its `answer` as
// an object.
import type { SignIn } from "./signIn";

// A command without arguments: called with no object at all, or an empty one.
export type NoArgs = Record<string, never>;

type Id = string;
type JsonText = string;

export interface ReplacedAnswer {
  attempt_id: Id;
  question_id: Id;
  student_answer: { text: string; url?: string; metadata?: unknown };
}

export type PermissionId = "camera" | "microphone" | "screen" | "keyboard" | "location";

export interface CommandArgs {
  // session and identity
  get_session: NoArgs;
  store_session: { sessionJson: JsonText };
  clear_session: NoArgs;
  list_unsent_work: NoArgs;
  get_auth_headers: NoArgs | { failedToken: string };
  get_device_fingerprint: NoArgs;

  // the data cache of service answers (JSON text by key)
  get_cached_data: { cacheKey: string };
  save_cached_data: { cacheKey: string; data: JsonText };

  // documents kept for reading offline (their bytes in Base64)
  get_kept_material: { materialId: Id };
  keep_material: { materialId: Id; version: string; dataBase64: string };

  // network, sync and background
  get_network_state: NoArgs;
  get_sync_status: NoArgs;
  force_retry_all_failed: NoArgs;
  get_attempt_sync_status: { attemptId: Id };
  get_background_status: NoArgs;
  sync_now: NoArgs;

  // assessments, attempts and answers
  check_unsubmitted_attempts: NoArgs;
  get_local_assessments: NoArgs;
  get_local_assessment: { assessmentId: Id };
  compose_attempt_details: { assessmentId: Id; attemptId: Id };
  start_assessment: { assessmentId: Id };
  confirm_attempt_start: { attemptId: Id; assessmentId: Id; declarationMarkdown: string | null };
  maximize_window: NoArgs;
  get_attempt: { attemptId: Id };
  get_attempt_by_assessment_id: { assessmentId: Id };
  save_attempt: { attempt: JsonText };
  save_answer: {
    attemptId: Id;
    questionId: Id;
    answerText: string;
    answerUrl: string | null;
    metadata: JsonText | null;
  };
  get_attempt_details: { attemptId: Id };
  bulk_save_answers: { attemptId: Id; answers: JsonText };
  get_answers_for_attempt: { attemptId: Id };
  get_unsynced_answers: { attemptId: Id };
  replace_answer: { answerId: Id; attemptId: Id; answer: ReplacedAnswer };
  toggle_question_flag: { attemptId: Id; questionId: Id };
  get_flags_for_attempt: { attemptId: Id };
  submit_assessment: { attemptId: Id; assessmentId: Id };
  get_submissions_for_assessment: { assessmentId: Id };
  save_attachment: { questionId: Id; attemptId: Id; fileBase64: string; fileHash: string; metadata: JsonText };
  get_attachment: { questionId: Id; attemptId: Id };
  upload_attachment: {
    questionId: Id;
    attemptId: Id;
    assessmentId: Id;
    fileName: string;
    contentType: string;
    answerQuestionId: Id;
  };
  fetch_rich_text_asset: { key: string };
  keep_rich_text_assets: { keys: string[] };
  get_timer_remaining_ms: { attemptId: Id };
  start_timer: { attemptId: Id; initialElapsedMs: number; durationMs: number };

  // readiness, device and permissions
  check_computer_ready: NoArgs;
  open_permission_settings: { permission: PermissionId };
  restart_app: NoArgs;
  check_screen_recording_permission: NoArgs;
  check_accessibility_permission: NoArgs;
  request_screen_recording_permission: NoArgs;
  request_accessibility_permission: NoArgs;
  check_disk_space: NoArgs;
  check_data_disk_space: NoArgs;
  get_device_profile: { maxAgeMs: number };
  get_hardware_specs: NoArgs;
  save_device_profile: { cpuCount: number; totalMemoryMb: number; inferenceMs: number };
  get_tier_config: { tier: string };
  verify_environment_adapters: { attemptId: Id; examSalt: string };
  // No `userId`: the pages never name it.
  report_location: {
    attemptId: Id;
    sessionId: Id;
    examId: Id;
    latitude: number;
    longitude: number;
    accuracy: number;
  };
  scan_prohibited_processes: NoArgs;
  kill_and_rescan_prohibited_processes: NoArgs;
  get_monitor_count: NoArgs;
  collect_system_info: NoArgs;

  // proctoring and recording
  run_screen_recording_test: { durationSecs: number };
  start_screen_recording: { attemptId: Id; maxHeight: number | null };
  stop_screen_recording: NoArgs;
  start_environment_monitoring: { attemptId: Id; examSalt: string };
  stop_environment_monitoring: { attemptId: Id };
  enter_exam_lockdown: NoArgs;
  exit_exam_lockdown: NoArgs;
  start_keyboard_lockdown: NoArgs;
  stop_keyboard_lockdown: NoArgs;
  start_focus_guard: NoArgs;
  stop_focus_guard: NoArgs;
  start_screen_capture_auto_kill: NoArgs;
  stop_screen_capture_auto_kill: NoArgs;
  save_baseline_photo: { attemptId: Id; photoBase64: string; calibrationJson: JsonText };
  get_baseline_calibration: { attemptId: Id };
  save_activity_event: { attemptId: Id; eventType: string; metadata: JsonText };
  log_activity_event: {
    attemptId: Id;
    examId: Id;
    sessionId: Id;
    userId: Id | null;
    eventType: string;
    metadata: JsonText;
    timestamp: number;
  };
  flush_activity_batch: { attemptId: Id; examId: Id; sessionId: Id; userId: Id | null };
  create_recording_session: { attemptId: Id; sessionType: string };
  update_recording_session: { sessionId: number; updateJson: JsonText };
  get_recording_session: { sessionId: number };
  get_sessions_for_attempt: { attemptId: Id };
  get_pending_chunks: { attemptId: Id };
  get_audio_chunks_for_upload: { attemptId: Id; limit: number | null };
  save_chunk_blob: { attemptId: Id; chunkType: string; chunkIndex: number; dataBase64: string };
  add_video_chunk: {
    attemptId: Id;
    sessionId: number;
    chunkIndex: number;
    filePath: string;
    size: number;
    chunkType: string;
    sha256: string | null;
  };
  add_audio_chunk: {
    attemptId: Id;
    sessionId: number;
    chunkIndex: number;
    filePath: string | null;
    size: number;
    isSilent: boolean;
    duration: number;
    sha256: string | null;
  };
  get_chunk_upload_status: { attemptId: Id };

  // updates
  get_current_version: NoArgs;
  check_for_update: NoArgs;
  install_update: NoArgs;

  // the shell's start-at-login commands (the event commands are the bridge's own business)
  "plugin:autostart|is_enabled": NoArgs;
  "plugin:autostart|enable": NoArgs;
  "plugin:autostart|disable": NoArgs;
}

export type CommandName = keyof CommandArgs;

// The argument list of `invoke`: the arguments, optional for a command that takes none and required
// otherwise, then the sign-in the call is made under when it is not the current one.
export type CallParams<C extends CommandName> = NoArgs extends CommandArgs[C]
  ? [args?: CommandArgs[C], under?: SignIn]
  : [args: CommandArgs[C], under?: SignIn];

// The events the pages listen to; the others they poll for.
export type PageEvent =
  | "auth-expired"
  | "submission-sent"
  | "prefetch-updated"
  | "kept-work-progress"
  | "network-state-changed"
  | "sync-attempt-changed"
  | "background-status"
  | "update-status"
  | "link-not-opened";
