// Whether a sign-out's failure text says the sign-out happened and only this computer's keyring kept the
// session: the core answers the keyring's refusal to delete it ("keychain clear: ...") only after the
// student's data was signed out, and any failure before that with its own text.
export function isSignInKeptByKeyring(text: string | null | undefined): boolean {
  return (text ?? "").startsWith("keychain clear: ");
}
