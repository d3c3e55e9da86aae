// The exam's activity log.
import { invoke } from "../../bridge";

export interface ActivitySource {
  attemptId: string;
  examId: string;
  sessionId: string;
  userId: string | null;
}
export const logActivityEvent = (source: ActivitySource, eventType: string, metadata: string, timestamp: number) =>
  invoke("log_activity_event", { ...source, eventType, metadata, timestamp }).then(() => undefined);
export const flushActivityBatch = (source: ActivitySource) => invoke("flush_activity_batch", { ...source }).then(() => undefined);
// A proctoring view's event, stored as it happened.
export const storeActivityEvent = (attemptId: string, eventType: string, metadata: string) =>
  invoke("save_activity_event", { attemptId, eventType, metadata }).then(() => undefined);
