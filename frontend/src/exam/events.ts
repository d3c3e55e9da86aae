// The proctoring views' events, handed to the core with `save_activity_event`: the event's data members
// with a `detail` text, as JSON text. The window-activity logger has its own route (`log_activity_event`).
import { isEndedSignIn, storeActivityEvent } from "../services/core";

export type EventData = Record<string, unknown>;

export function eventMetadata(detail: string, data: EventData = {}): string {
  return JSON.stringify({ ...data, detail });
}

// Never throws: an event that cannot be stored must not stop the exam; the failure is logged, unless the
// event came after its student signed out.
export async function saveActivityEvent(attemptId: string, eventType: string, detail: string, data: EventData = {}): Promise<void> {
  try {
    await storeActivityEvent(attemptId, eventType, eventMetadata(detail, data));
  } catch (reason) {
    if (!isEndedSignIn(reason)) console.warn(`[Proctoring] Could not store ${eventType}:`, reason);
  }
}
