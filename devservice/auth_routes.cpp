/*
 * Answers the sign-in, token renewal, password and identity requests: the input is checked first,
 * then lookup, decision and change run inside one store.with callback, so they work on one state.
 * Handlers return Checked<Reply>, and a bad body is refused before the store is touched. Sign-in
 * and renewal both end in issue_tokens; its refresh token comes back to refresh, which marks it
 * spent. A password reset takes two calls joined by state.reset_tokens: the first stores a grant,
 * the second uses it up. Handlers for paths that hold a user id call own_user before anything
 * else.
 */
#include "devservice/auth_routes.h"

#include <algorithm>
#include <cctype>

#include "base/digest.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/time.h"
#include "config/settings.h"
#include "devservice/catalog.h"

namespace ovaro::devservice {
namespace {

// Compared with size(), so it counts bytes. The messages in reset_complete and change_password
// spell the number out and have to change with it.
constexpr std::size_t kMinPasswordLength = 8;
// One hour, added to the wall clock when reset_request stores the grant.
constexpr std::int64_t kResetTokenTtlMs = 3'600'000;

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char may hold for bytes above 127.
std::string lowercase(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

Json* find_user_by_email(State& state, const std::string& email) {
  for (auto& user : state.content.at("users")) {
    if (lowercase(user.value("email", "")) == lowercase(email)) return &user;
  }
  return nullptr;
}

// Takes the first of `names` that holds a string; a member of another type is passed over as if
// absent, while an empty string counts as present. `names` must not be empty, because the refusal
// reads its first entry.
Checked<std::string> text_member(const Json& body, std::initializer_list<const char*> names) {
  for (const auto* name : names) {
    if (auto it = body.find(name); it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return refuse(400, std::string("\"") + *names.begin() + "\" is required", "INVALID_BODY");
}

// 32 random bytes give 64 hex digits after the prefix.
std::string new_secret(std::string_view prefix) {
  return std::string(prefix) + base::to_hex(base::random_bytes(32).value_or(base::uuid_v4()));
}

// The signed description of the machine that the sign-in page may send: its signature is checked with the
// key the program shares with the service. Answers the device id given to the session, or nullopt without one.
Checked<std::optional<std::string>> device_id(const Json& body) {
  auto it = body.find("deviceFingerprint");
  // An absent or null fingerprint is allowed. The result then holds an empty optional, which keeps
  // "not sent" apart from "refused"; login answers it as a null deviceId.
  if (it == body.end() || it->is_null()) return std::optional<std::string>();
  Json fingerprint = *it;
  // The fingerprint may also come as JSON text inside a string. Text that does not parse becomes
  // null and fails the object check below.
  if (fingerprint.is_string()) fingerprint = base::json::parse(fingerprint.get<std::string>()).value_or(Json());
  auto invalid = [] { return refuse(400, "Invalid device fingerprint", "INVALID_FINGERPRINT"); };
  // `fingerprint` is a copy, so reading an absent signature adds a null to the copy and not to the
  // request body; is_string then refuses it.
  if (!fingerprint.is_object() || !fingerprint.contains("raw") || !fingerprint["signature"].is_string())
    return invalid();
  const auto& raw = fingerprint["raw"];
  // Unsigned integers only: -1 and 8.0 are refused, which leaves one decimal spelling of each
  // number for the signed text.
  if (!raw.is_object() || !raw["cpuCount"].is_number_unsigned() || !raw["memoryMb"].is_number_unsigned() ||
      !raw["osName"].is_string() || !raw["machineId"].is_string()) {
    return invalid();
  }
  // Must equal the signed text byte for byte, in this order and with these colons, for example
  // "8:16384:Debian GNU/Linux 12:m-1".
  auto message = std::to_string(raw["cpuCount"].get<std::uint64_t>()) + ":" +
                 std::to_string(raw["memoryMb"].get<std::uint64_t>()) + ":" + raw["osName"].get<std::string>() + ":" +
                 raw["machineId"].get<std::string>();
  if (!tag_matches(config::settings::fingerprint_key(), message, fingerprint["signature"].get<std::string>())) {
    return invalid();
  }
  // Only the machine id is hashed, so new memory or another system keeps the device id. The prefix
  // and 24 hex digits make 28 characters.
  return std::optional("dev_" + base::sha256_hex(raw["machineId"].get<std::string>()).substr(0, 24));
}

Checked<Reply> login(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto email = text_member(*body, {"email"});
  auto password = text_member(*body, {"password"});
  if (!email || !password) return refuse(400, "email and password are required", "INVALID_BODY");
  // clientType may be left out, but null or a number is refused.
  if (body->contains("clientType") && !(*body)["clientType"].is_string()) {
    return refuse(400, "clientType must be a string", "INVALID_BODY");
  }
  // Runs before the credentials are looked at, so a bad fingerprint is answered with 400 even when
  // the password is wrong too.
  auto device = device_id(*body);
  if (!device) return std::unexpected(device.error());
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    const auto* user = find_user_by_email(state, *email);
    // An unknown address and a wrong password share one refusal, so the reply does not tell which
    // of the two it was.
    if (user == nullptr || user->value("password", "") != *password) {
      return refuse(401, "Invalid credentials", "INVALID_CREDENTIALS");
    }
    // Built inside the callback because `user` points into the state.
    return json_reply({{"user", public_user(*user)},
                       {"tokens", issue_tokens(call.context, *user, call.context.access_ttl_secs)},
                       {"deviceId", *device ? Json(**device) : Json()}});
  });
}

Checked<Reply> refresh(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto token = text_member(*body, {"refreshToken"});
  if (!token) return std::unexpected(token.error());
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    // Seconds, the unit issue_tokens used when it made the token. The token itself yields the user
    // id; the state tells whether it was spent and whether the user exists.
    auto user_id = refresh_token_user(*token, call.context.service_key, base::now_unix_ms() / 1000);
    bool good = user_id && !state.spent_refresh_tokens.contains(*token);
    // The order matters: *user_id may be read only when `good` holds. A bad token, a spent one and
    // one whose user is gone all end in the same 401.
    const Json* user = good ? find_user(state, *user_id) : nullptr;
    if (user == nullptr) return refuse(401, "Invalid or expired refresh token", "INVALID_REFRESH_TOKEN");
    // Refresh tokens are single-use: the renewal hands out a new one.
    state.spent_refresh_tokens.insert(*token);
    return json_reply({{"tokens", issue_tokens(call.context, *user, call.context.access_ttl_secs)}});
  });
}

Checked<Reply> reset_request(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto email = text_member(*body, {"email"});
  if (!email) return std::unexpected(email.error());
  call.context.store.with([&](State& state) {
    const auto* user = find_user_by_email(state, *email);
    // Leaves the lambda only; the common reply below is still sent.
    if (user == nullptr) return;
    auto token = new_secret("rst_");
    // Keyed by the token, so reset_complete finds the user without being sent the address again.
    state.reset_tokens[token] = {user->value("id", ""), base::now_unix_ms() + kResetTokenTtlMs};
    // No mail leaves this service: the link's token is shown to whoever runs it.
    base::log_line("devservice", "password reset token for " + *email + ": " + token);
  });
  // The same answer for unknown addresses, so the reply does not tell which accounts exist.
  return json_reply({{"message", "If the address is registered, a reset link has been sent."}});
}

Checked<Reply> reset_complete(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto token = text_member(*body, {"token"});
  auto password = text_member(*body, {"password"});
  if (!token || !password) return refuse(400, "token and password are required", "INVALID_BODY");
  // Refused before the grant is looked up, so the token stays usable for another try with a longer
  // password.
  if (password->size() < kMinPasswordLength)
    return refuse(400, "Password must be at least 8 characters", "WEAK_PASSWORD");
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto grant = state.reset_tokens.find(*token);
    // A grant that expires at this very millisecond is already refused.
    if (grant == state.reset_tokens.end() || grant->second.expires_ms <= base::now_unix_ms()) {
      return refuse(400, "Invalid or expired reset token", "INVALID_RESET_TOKEN");
    }
    if (auto* user = find_by_id(state.content.at("users"), grant->second.user_id)) (*user)["password"] = *password;
    // Erased after the password is written, because the line above reads the user id through
    // `grant`. A second call with the same token gets INVALID_RESET_TOKEN.
    state.reset_tokens.erase(grant);
    return json_reply({{"message", "Password updated"}});
  });
}

Checked<Reply> change_password(Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  // Either spelling will do; the first one listed wins when both are strings.
  auto current = text_member(*body, {"currentPassword", "current_password"});
  auto next = text_member(*body, {"newPassword", "new_password"});
  if (!current || !next) return refuse(400, "currentPassword and newPassword are required", "INVALID_BODY");
  if (next->size() < kMinPasswordLength) return refuse(400, "Password must be at least 8 characters", "WEAK_PASSWORD");
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    // The account is the signed-in one and the path holds no id, so own_user is not needed here.
    auto* user = find_by_id(state.content.at("users"), call.user_id);
    if (user == nullptr || (*user)["password"] != *current) {
      return refuse(400, "Current password is incorrect", "WRONG_PASSWORD");
    }
    (*user)["password"] = *next;
    return json_reply({{"message", "Password changed"}});
  });
}

// Routes under /users/<id>/... serve the signed-in user only.
Checked<void> own_user(const Call& call) {
  // param(1) is the id captured by the route's pattern, so this check fits only routes whose first
  // group is the user id.
  if (call.param(1) != call.user_id) return refuse(403, "You can only see your own account", "FORBIDDEN");
  return {};
}

Checked<Reply> identity_status(Call& call) {
  if (auto mine = own_user(call); !mine) return std::unexpected(mine.error());
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    // An id without a user gives a null kyc_status here, where student_profile answers 404.
    const auto* user = find_user(state, call.user_id);
    return json_reply({{"user_id", call.user_id}, {"kyc_status", user ? (*user)["kyc_status"] : Json()}});
  });
}

Checked<Reply> identity_enroll(Call& call) {
  if (auto mine = own_user(call); !mine) return std::unexpected(mine.error());
  const auto& request = call.request;
  // The name is a form part like the two pictures, so it is looked up among the files as well.
  if (!request.has_file("idCard") || !request.has_file("referenceSelfie") || !request.has_file("expectedName")) {
    return refuse(400, "idCard, referenceSelfie and expectedName are required", "INVALID_BODY");
  }
  if (request.get_file_value("idCard").content.empty() || request.get_file_value("referenceSelfie").content.empty()) {
    return refuse(400, "The ID card photo and the selfie must not be empty", "INVALID_BODY");
  }
  auto expected_name = request.get_file_value("expectedName").content;
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto* user = find_by_id(state.content.at("users"), call.user_id);
    if (user == nullptr) return refuse(404, "User not found");
    // Tested before the name, so a verified user gets 409 whatever name is sent.
    if ((*user)["kyc_status"] == "verified") return refuse(409, "Identity already verified", "ALREADY_VERIFIED");
    // Letter case is ignored but spacing is not: "amara okafor" matches "Amara Okafor", and the
    // same name with two spaces does not.
    if (lowercase(expected_name) != lowercase(display_name(*user))) {
      return refuse(422, "The name on the ID card does not match the account", "NAME_MISMATCH");
    }
    (*user)["kyc_status"] = "verified";
    return json_reply({{"user_id", call.user_id}, {"kyc_status", "verified"}});
  });
}

Checked<Reply> student_profile(Call& call) {
  if (auto mine = own_user(call); !mine) return std::unexpected(mine.error());
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    const auto* user = find_user(state, call.user_id);
    if (user == nullptr) return refuse(404, "User not found");
    // A copy, so the members added below do not reach the stored user.
    Json profile = public_user(*user);
    profile["institution"] = {{"id", state.content["institution"]["id"]},
                              {"name", state.content["institution"]["name"]}};
    profile["courses_count"] = courses_of(state, call.user_id).size();
    return json_reply(profile);
  });
}

}  // namespace

Json issue_tokens(const Context& context, const Json& user, std::int64_t ttl_secs) {
  // One clock reading serves both tokens, so their issue times agree.
  auto now_ms = base::now_unix_ms();
  // The kyc_status is the one at issue: a token made before an enrolment goes on carrying the old
  // status. A negative ttl_secs gives a token that has already expired.
  AccessGrant grant{user.value("id", ""), user.value("kyc_status", ""), now_ms / 1000 + ttl_secs};
  auto refresh_token =
      issue_refresh_token(grant.user_id, context.service_key, now_ms / 1000, now_ms / 1000 + context.refresh_ttl_secs);
  return {{"accessToken", issue_access_token(grant, context.service_key, now_ms / 1000)},
          {"refreshToken", refresh_token},
          {"expiresIn", ttl_secs}};
}

// Public handlers take their proof from the body, a password or a token; the Bearer ones work with
// call.user_id.
void add_auth_routes(Router& router) {
  router.post("/api/auth/login", Access::Public, login);
  router.post("/api/auth/refresh-token", Access::Public, refresh);
  router.post("/api/auth/password-reset/request", Access::Public, reset_request);
  router.post("/api/auth/password-reset/complete", Access::Public, reset_complete);
  router.patch("/api/users/me/password", Access::Bearer, change_password);
  router.get("/api/users/students/([^/]+)/profile", Access::Bearer, student_profile);
  router.get("/api/users/([^/]+)/identity", Access::Bearer, identity_status);
  router.post("/api/users/([^/]+)/identity/enroll", Access::Bearer, identity_enroll);
  // The institution is the same for each user, so there is no id in the path to compare.
  router.get("/api/institution/profile", Access::Bearer, [](Call& call) -> Checked<Reply> {
    return call.context.store.with([](State& state) { return json_reply(state.content["institution"]); });
  });
}

}  // namespace ovaro::devservice
