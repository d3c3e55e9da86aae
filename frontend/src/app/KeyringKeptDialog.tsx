// Said once a sign-out has happened while this computer's keyring would not forget the sign-in: the student
// is signed out here, and the keyring will sign them in again at the next start, which they can undo then.
import { ToldDialog } from "./ToldDialog";

const KEYRING_KEPT =
  "You're signed out here, but this computer's keyring couldn't forget your sign-in, so Ovaro Student will sign you in again the next time it starts. To finish signing out, sign out again then.";

export function KeyringKeptDialog({ onClose }: { onClose: () => void }) {
  return <ToldDialog title="You're signed out" text={KEYRING_KEPT} onClose={onClose} />;
}
