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

// A verified student signed in on an online computer, whose pages read the service through the core's
// headers and find nothing in the data cache: what the pages that read the service ask first.
export function onlineSignedInShell(): FakeShell {
  const session = {
    user: { id: "usr_1", email: "ada@uni.test", role: "student", name: "Ada Obi", institution_id: "i1", kyc_status: "verified" },
    tokens: { accessToken: "at-1", refreshToken: "rt-1", expiresIn: 3600 },
    expires: new Date(Date.now() + 3_600_000).toISOString(),
  };
  return new FakeShell()
    .install()
    .answer("get_session", JSON.stringify(session))
    .answer("get_auth_headers", { Authorization: "Bearer at-1" })
    .answer("get_network_state", { is_online: true, quality: "online" })
    .answer("get_sync_status", { is_processing: false, pending_count: 0, failed_count: 0, last_sync_time: null })
    .answer("get_current_version", "0.4.0")
    .answer("check_unsubmitted_attempts", [])
    .answer("get_cached_data", null)
    .answer("save_cached_data", null);
}
