// The sign-in a piece of work captures at its beginning and makes its later calls under. A call of a
// sign-in that has ended is refused by the core; that refusal is dropped without a word: it is no failure
// of the student signed in now, and the work is never tried again under their sign-in.
import { isEndedSignIn } from "../../bridge";

export { isEndedSignIn, signInNow, type SignIn } from "../../bridge";

// A rejection handler that reports every failure but the refusal of an ended sign-in.
export function unlessEnded(report: (reason: unknown) => void): (reason: unknown) => void {
  return (reason) => {
    if (!isEndedSignIn(reason)) report(reason);
  };
}
