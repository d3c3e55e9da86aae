// The exam's set-up: the screen test, the network adapters, the location report and the baseline photo.
import { invoke, type SignIn } from "../../bridge";
import type { CommandArgs } from "../../bridge/commands";
import { record, parseJsonText } from "./values";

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
export const reportLocation = (
  attemptId: string,
  assessmentId: string,
  fix: { latitude: number; longitude: number; accuracy: number },
  under?: SignIn,
) =>
  invoke(
    "report_location",
    { attemptId, sessionId: attemptId, examId: assessmentId, latitude: fix.latitude, longitude: fix.longitude, accuracy: fix.accuracy },
    under,
  ).then(() => undefined);

export const saveBaselinePhoto = (args: CommandArgs["save_baseline_photo"], under?: SignIn) =>
  invoke("save_baseline_photo", args, under).then(() => undefined);
// The calibration stored with the attempt's baseline photo, as stored (null when there is none).
export const getBaselineCalibration = async (attemptId: string): Promise<unknown> =>
  parseJsonText<unknown>(await invoke("get_baseline_calibration", { attemptId }));
