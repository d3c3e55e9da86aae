// The per-question queue of answer writes. Each question has at most one write in flight; edits that
// arrive meanwhile replace each other (the latest value wins) and the newest is written once the write in
// flight settles, so the writes of one question reach the core in the order they were typed. A failed
// write leaves the question "failed" until the next edit (or a flush) writes it again.

export interface AnswerValue {
  answerText: string;
  answerUrl: string | null;
  metadata: Record<string, unknown> | null;
}

export type SaveState = "idle" | "saving" | "saved" | "failed";

export type WriteAnswer = (questionId: string, value: AnswerValue) => Promise<void>;

interface Slot {
  inFlight: Promise<void> | null;
  waiting: AnswerValue | null;
  // The value whose write failed, kept so that a flush can try it again.
  failed: AnswerValue | null;
  state: SaveState;
}

export interface AnswerQueue {
  edit(questionId: string, value: AnswerValue): void;
  state(questionId: string): SaveState;
  // Resolves once no write is in flight or waiting; a value whose write failed is tried once more first.
  flushAll(): Promise<void>;
  // Forgets every waiting and failed value; writes already in flight finish on their own.
  drop(): void;
  subscribe(listener: () => void): () => void;
}

export function createAnswerQueue(write: WriteAnswer): AnswerQueue {
  const slots = new Map<string, Slot>();
  const listeners = new Set<() => void>();
  const notify = () => {
    for (const listener of [...listeners]) listener();
  };

  function slotOf(questionId: string): Slot {
    let slot = slots.get(questionId);
    if (!slot) {
      slot = { inFlight: null, waiting: null, failed: null, state: "idle" };
      slots.set(questionId, slot);
    }
    return slot;
  }

  function pump(questionId: string, slot: Slot): void {
    if (slot.inFlight || !slot.waiting) return;
    const value = slot.waiting;
    slot.waiting = null;
    slot.state = "saving";
    // The write is called synchronously so that writes start in the order of the edits.
    let written: Promise<void>;
    try {
      written = write(questionId, value);
    } catch (reason) {
      written = Promise.reject(reason);
    }
    slot.inFlight = written.then(
      () => {
        slot.failed = null;
        slot.state = "saved";
      },
      () => {
        slot.failed = value;
        slot.state = "failed";
      },
    );
    void slot.inFlight.then(() => {
      slot.inFlight = null;
      // A newer edit waiting behind this write goes next, which also retries a failure.
      if (slot.waiting) pump(questionId, slot);
      notify();
    });
    notify();
  }

  return {
    edit(questionId, value) {
      const slot = slotOf(questionId);
      slot.waiting = value;
      pump(questionId, slot);
    },
    state: (questionId) => slots.get(questionId)?.state ?? "idle",
    async flushAll() {
      // Each failed value is tried once more per flush, also one that fails while the flush waits.
      const retried = new Set<AnswerValue>();
      for (;;) {
        for (const [questionId, slot] of slots) {
          if (slot.failed && !retried.has(slot.failed) && !slot.waiting && !slot.inFlight) {
            retried.add(slot.failed);
            slot.waiting = slot.failed;
            pump(questionId, slot);
          }
        }
        const busy = [...slots.values()].map((slot) => slot.inFlight).filter((write) => write !== null);
        if (busy.length === 0) return;
        await Promise.all(busy);
        // Let each settled write hand over to the edit waiting behind it before looking again.
        await Promise.resolve();
      }
    },
    drop() {
      for (const slot of slots.values()) {
        slot.waiting = null;
        slot.failed = null;
      }
      notify();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
