// Question flags: a toggle shows at once, then goes to the core; a toggle the core refused is turned
// back. Turning back flips the flag again rather than restoring a remembered state, so two quick toggles
// of which one fails still end where the core is.
export interface FlagToggler {
  toggle(questionId: string): Promise<void>;
}

export function createFlagToggler(
  flip: (questionId: string) => void,
  send: (questionId: string) => Promise<void>,
  onRefused: (questionId: string, reason: unknown) => void = () => undefined,
): FlagToggler {
  return {
    async toggle(questionId) {
      flip(questionId);
      try {
        await send(questionId);
      } catch (reason) {
        flip(questionId);
        onRefused(questionId, reason);
      }
    },
  };
}
