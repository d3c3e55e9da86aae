// The exam's activity log.
import { invoke, type SignIn } from "../../bridge";

export interface ActivitySource {
  attemptId: string;
  examId: string;
  sessionId: string;
  userId: string | null;
}
export const logActivityEvent = (source: ActivitySource, eventType: string, metadata: string, timestamp: number, under?: SignIn) =>
  invoke("log_activity_event", { ...source, eventType, metadata, timestamp }, under).then(() => undefined);
export const flushActivityBatch = (source: ActivitySource, under?: SignIn) =>
  invoke("flush_activity_batch", { ...source }, under).then(() => undefined);
// A proctoring view's event, stored as it happened.
export const storeActivityEvent = (attemptId: string, eventType: string, metadata: string, under?: SignIn) =>
  invoke("save_activity_event", { attemptId, eventType, metadata }, under).then(() => undefined);
