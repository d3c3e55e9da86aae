// Whether the pages' own requests reach the service. The core's network state follows its own requests
// and probes, a few seconds behind a service that just went away; a page whose read found the service
// gone says "You're offline" at once, and the header must not say "Online" beside it.

// A request that never reached the service (no connection, or no answer in time) rejects with the web
// view's TypeError or the timeout's abort, never with the service's own error.
export function unreachable(reason: unknown): boolean {
  return reason instanceof TypeError || (reason as { name?: unknown } | null)?.name === "AbortError";
}

type Listener = (reached: boolean) => void;

export class ServiceReach {
  private reached = true;
  private readonly listeners = new Set<Listener>();

  isReached(): boolean {
    return this.reached;
  }

  // Notes the outcome of one request: any answer reaches the service, an unreachable failure does not,
  // and any other failure says nothing about the way there.
  note(outcome: { answered: true } | { failed: unknown }): void {
    const next = "answered" in outcome ? true : unreachable(outcome.failed) ? false : this.reached;
    this.set(next);
  }

  // The core has judged the network afresh: its word replaces what the pages saw.
  reset(): void {
    this.set(true);
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(next: boolean): void {
    if (next === this.reached) return;
    this.reached = next;
    for (const listener of [...this.listeners]) listener(next);
  }
}

// Wraps a fetch so every request it makes is noted.
export function notingReach(reach: ServiceReach, fetchImpl: typeof fetch): typeof fetch {
  return async (input, init) => {
    try {
      const response = await fetchImpl(input, init);
      reach.note({ answered: true });
      return response;
    } catch (failure) {
      reach.note({ failed: failure });
      throw failure;
    }
  };
}
