#include "auth/refresh.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <variant>

#include "base/json.h"
#include "base/log.h"
#include "base/time.h"

namespace ovaro::auth {
namespace {

using namespace std::chrono_literals;

constexpr auto kRefreshTimeout = 20s;
// The last second of year 9999: a lifetime beyond it is cut there rather than overflow the date.
constexpr std::int64_t kLatestExpiryMs = 253'402'300'799'000;

struct SignedOut {};
using Renewal = std::variant<AuthSession, SignedOut, std::string>;  // renewed, 401, failure text

std::string expiry_after(std::int64_t now_ms, std::int64_t expires_in) {
  const std::int64_t seconds = std::max<std::int64_t>(expires_in, 0);
  const std::int64_t room_ms = kLatestExpiryMs - std::min(now_ms, kLatestExpiryMs);
  const std::int64_t at_ms = seconds >= room_ms / 1000 ? kLatestExpiryMs : now_ms + seconds * 1000;
  const std::int64_t secs = at_ms / 1000;
  const std::int64_t millis = at_ms % 1000;
  return base::format_rfc3339_auto_offset(secs, static_cast<std::uint32_t>(millis * 1'000'000));
}

Renewal refresh_session(service::Services& services, const AuthSession& stored, std::stop_token stop) {
  auto client = http::Client::build(kRefreshTimeout);
  if (!client) return "auth http client init failed: " + client.error();
  base::json::Json body = {{"refreshToken", stored.tokens.refresh_token}};
  http::Request request{.method = http::Method::Post,
                        .url = services.bases().auth + "/auth/refresh-token",
                        .headers = {{"Content-Type", "application/json"}},
                        .body = base::json::dump(body)};
  auto response = client->send(request, std::move(stop));
  if (!response) return "token refresh request failed: " + response.error();
  if (response->status == 401) return SignedOut{};
  if (response->status < 200 || response->status > 299) return "token refresh HTTP " + std::to_string(response->status);
  if (const auto& body_error = response->body_error) return "token refresh parse failed: " + *body_error;
  auto reply = parse_refresh_reply(response->body);
  if (!reply) return "token refresh parse failed: " + reply.error();

  AuthSession renewed = stored;
  if (auto kyc = kyc_status_in(reply->access_token)) renewed.user.kyc_status = std::move(kyc);
  renewed.tokens = AuthTokens{reply->access_token, reply->refresh_token};
  renewed.expires = expiry_after(services.clock().system_ms(), reply->expires_in);
  if (auto stored_ok = store_session_in_keychain(services.keychain(), renewed); !stored_ok)
    base::log_line("Auth", "renewed sign-in not saved: " + stored_ok.error());
  return renewed;
}

// The last guard on a student's work, whatever the keychain says: a token goes out only while its student is the
// one whose data the database holds, so that no row is ever sent under another student's token. Held back, the
// work waits in the database for its student. Called with the refresh lock held.
bool is_the_data_students(service::Services& services, const AuthSession& stored) {
  db::DbState* data = services.data();
  if (data == nullptr) return true;
  auto owner = database_student(*data);
  std::string held_back;
  if (!owner)
    held_back = "whose data is here could not be read: " + owner.error();
  else if (*owner != stored.user.id)
    held_back = *owner ? "the keychain's sign-in is another student's than the one whose work is here"
                       : "the keychain's sign-in is a student's whose data is not here";
  std::string& told = services.session_refresh_lock().held_back_told;
  if (held_back.empty()) {
    told.clear();
    return true;
  }
  if (told != held_back) base::log_line("Auth", "Nothing sent, the work waits for its student: " + held_back);
  told = held_back;
  return false;
}

}  // namespace

Result<RefreshTokenResponse> parse_refresh_reply(std::string_view body) {
  auto value = base::json::parse_received(body);
  if (!value) return fail(value.error());
  if (!value->is_object())
    return fail("invalid type: " + base::json::describe(*value) + ", expected struct RefreshTokenResponse");
  auto tokens = value->find("tokens");
  if (tokens == value->end()) return fail("missing field `tokens`");
  if (!tokens->is_object())
    return fail("invalid type: " + base::json::describe(*tokens) + ", expected struct RefreshedAuthTokens");
  RefreshTokenResponse reply;
  for (auto [key, field] : {std::pair{"accessToken", &reply.access_token}, {"refreshToken", &reply.refresh_token}}) {
    auto found = tokens->find(key);
    if (found == tokens->end()) return fail("missing field `" + std::string(key) + "`");
    auto text = base::json::read_text(*found);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  // The access token goes into every request's "Authorization" header: a line break in it would end
  // that header and add one of the service's choosing.
  if (http::has_control_character(reply.access_token))
    return fail("invalid value: control character in field `accessToken`");
  auto expires_in = tokens->find("expiresIn");
  if (expires_in == tokens->end()) return fail("missing field `expiresIn`");
  auto seconds = base::json::read_i64(*expires_in);
  if (!seconds) return fail(seconds.error());
  reply.expires_in = *seconds;
  return reply;
}

std::int64_t refresh_pause_seconds(std::uint32_t failures) {
  const std::uint32_t doublings = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 5);
  return std::min<std::int64_t>(15LL << doublings, 300);
}

Result<std::optional<AuthSession>> ensure_session(service::Services& services,
                                                  std::optional<std::string_view> failed_token) {
  // Held to the end, so that a sign-out waits for a renewal to be stored before it removes the session,
  // rather than a renewal finishing after it and signing the student back in.
  auto lease = services.session_fence().enter();
  if (!lease) return std::optional<AuthSession>();
  auto& lock = services.session_refresh_lock();
  std::lock_guard held(lock.mutex);
  auto loaded = load_session_from_keychain(services.keychain());
  if (!loaded) return loaded;
  const std::optional<AuthSession>& found = *loaded;
  if (!found) return loaded;
  const AuthSession& stored = *found;
  if (!is_the_data_students(services, stored)) return std::optional<AuthSession>();

  const bool rejected = failed_token && *failed_token == stored.tokens.access_token;
  if (!rejected && !session_is_expiring_soon(stored, services.clock().system_ms())) return loaded;
  auto& back_off = lock.back_off;
  if (back_off.next_retry && services.clock().now() < *back_off.next_retry) return loaded;

  Renewal renewal = refresh_session(services, stored, lease->stop_token());
  if (auto* renewed = std::get_if<AuthSession>(&renewal)) {
    back_off = {};
    return std::optional<AuthSession>(std::move(*renewed));
  }
  if (std::holds_alternative<SignedOut>(renewal)) {
    back_off = {};
    (void)delete_keychain_session(services.keychain());
    // The sign-in ends with the session: what its pages and workers still send is refused from now on, and
    // the next student's sign-in waits for what is still running under it.
    services.session_fence().expire();
    announce_expired(services);
    return std::optional<AuthSession>();
  }
  if (back_off.failures < UINT32_MAX) ++back_off.failures;
  const std::int64_t pause = refresh_pause_seconds(back_off.failures);
  back_off.next_retry = services.clock().now() + std::chrono::seconds(pause);
  base::log_line("Auth", "Token refresh failed, keeping the sign-in and trying again in " + std::to_string(pause) +
                             "s: " + std::get<std::string>(renewal));
  return loaded;
}

Result<http::HeaderMap> auth_headers_for_request(service::Services& services) {
  auto session = ensure_session(services);
  if (!session) return fail(session.error());
  return headers_for(*session);
}

std::optional<SignedInRequest> signed_in_request(service::Services& services) {
  auto lease = services.session_fence().enter();
  if (!lease) return std::nullopt;
  auto headers = auth_headers_for_request(services);
  if (!headers) return std::nullopt;
  auto bearer = headers->find("Authorization");
  if (bearer == headers->end() || bearer->second.empty()) return std::nullopt;
  return SignedInRequest{std::move(*lease), std::move(*headers)};
}

Result<http::HeaderMap> get_auth_headers(service::Services& services, platform::App& app,
                                         std::optional<std::string_view> failed_token) {
  remember_app(services, app);
  auto session = ensure_session(services, failed_token);
  if (!session) return fail(session.error());
  return headers_for(*session);
}

void remember_app(service::Services& services, platform::App& app) { services.app_handle().remember(app); }

void announce_expired(service::Services& services) {
  platform::App* app = services.app_handle().get();
  if (app == nullptr) return;
  try {
    app->emit(kAuthExpiredEvent, nullptr);
  } catch (const std::exception&) {
    // The pages may be gone; the sign-in has ended all the same.
  }
}

}  // namespace ovaro::auth
