// A fake shell with a verified student signed in on an offline computer: what every page of the app asks
// before it shows anything. A test adds the answers of the pages it looks at.
import { FakeShell } from "./fakeShell";

export function signedInShell(): FakeShell {
  const session = {
    user: { id: "u1", role: "student", name: "Ada Obi", kyc_status: "verified" },
    tokens: { accessToken: "at-1" },
    expires: new Date(Date.now() + 3_600_000).toISOString(),
  };
  return new FakeShell()
    .install()
    .answer("get_session", JSON.stringify(session))
    .answer("get_network_state", { is_online: false, quality: "offline" })
    .answer("get_sync_status", { pending_count: 0, failed_count: 0 })
    .answer("get_current_version", "0.4.0");
}
