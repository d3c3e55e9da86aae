/*
 * Drives session renewal against a local HTTP server, an in-memory keychain and a manual clock,
 * then checks what the caller got, what the keychain holds and how many refresh requests went out.
 * A test stores a session with a chosen lifetime, scripts the reply and calls ensure_session or
 * one of the header functions. A good reply replaces the tokens, a 401 removes the session, and
 * the other failures shown leave it in place and start a pause. That pause and the session fence
 * belong to the Services object and outlast a call, so the order of calls within a test matters.
 */
#include "auth/refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/base64.h"
#include "base/log.h"
#include "base/time.h"
#include "platform/fake/app.h"
#include "platform/fake/keychain.h"
#include "testing/local_server.h"
#include "testing/temp_db.h"

namespace ovaro::auth {
namespace {

using namespace std::chrono_literals;
using platform::fake::MemoryKeychain;

constexpr const char* kRefreshPath = "/api/auth/refresh-token";
// {"kyc_status":"verified"} as the payload of a token
const std::string kVerifiedToken = "h." + base::base64url_encode(R"({"kyc_status":"verified"})") + ".s";

// A session stored in the keychain, the refresh endpoint scripted, and a clock that moves only when told.
struct Renewal : ::testing::Test {
  testing::LocalServer server;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::unique_ptr<service::Services> services;

  // Atomic because the server's thread reads it while the test's thread may write it. The reply
  // text below is a plain string, so it is set before the call that causes a request.
  std::atomic<int> status{200};
  std::string reply = R"({"tokens":{"accessToken":")" + kVerifiedToken + R"(","refreshToken":"r2","expiresIn":3600}})";
  std::atomic<int> reply_delay_ms{0};

  void SetUp() override {
    // The handler reads the fields on every request, so a test can change the outcome between two
    // calls without registering the route again.
    server.routes().Post(kRefreshPath, [this](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(reply_delay_ms.load()));
      res.status = status;
      res.set_content(status == 200 ? reply : R"({"message":"no"})", "application/json");
    });
    server.start();
    services = std::make_unique<service::Services>(service::ServiceBases::on_host(server.host()), keychain, clock);
  }

  // A session whose access token expires `seconds` after the clock's now.
  void store(std::int64_t seconds, std::optional<std::string> kyc = "pending") {
    // Writes to the keychain alone and leaves the session fence as it is. A test whose sign-in has
    // ended must reopen the fence itself.
    AuthSession session{{"u1", "s@ovaro.test", "Sam", "student", "i1", std::move(kyc)},
                        {"a1", "r1"},
                        base::format_rfc3339_millis_z(clock->system_ms() + seconds * 1000),
                        "device-7"};
    ASSERT_TRUE(store_session_in_keychain(*keychain, session));
  }
  // Needs a session in the keychain, since the optional is dereferenced unchecked. Tests that
  // expect the session gone look at peek directly.
  AuthSession stored() const { return parse_session(*keychain->peek("auth_session")).value(); }
  std::size_t refreshes() const { return server.count(kRefreshPath); }
};

TEST_F(Renewal, AnExpiringSessionIsRenewedAndStoredWithItsUserAndDevice) {
  // The last lifetime that still counts as expiring: now + 900,000 ms >= expires holds with
  // equality. One second more, as in the next test, does not.
  store(900);
  auto session = ensure_session(*services);
  // Two layers are checked: the call succeeded, and it holds a session. An ended sign-in is a
  // success holding nothing.
  ASSERT_TRUE(session && *session);
  EXPECT_EQ((*session)->tokens.access_token, kVerifiedToken);

  AuthSession kept = stored();
  EXPECT_EQ(kept.tokens.access_token, kVerifiedToken);
  EXPECT_EQ(kept.tokens.refresh_token, "r2");
  EXPECT_EQ(kept.expires, "2026-12-13T15:10:38+00:00");  // the clock's now plus 3600 s
  EXPECT_EQ(kept.user.id, "u1");
  EXPECT_EQ(kept.user.kyc_status, "verified");  // the new token's claim
  EXPECT_EQ(kept.device_id, "device-7");

  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // The renewal identifies itself by the refresh token in its body; the old access token is not
  // sent along.
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_EQ(request.body, R"({"refreshToken":"r1"})");
}

TEST_F(Renewal, AValidSessionIsAnsweredAsStoredWithoutARequest) {
  store(901);
  auto headers = auth_headers_for_request(*services);
  ASSERT_TRUE(headers);
  EXPECT_EQ(*headers, (http::HeaderMap{{"Authorization", "Bearer a1"}}));
  EXPECT_EQ(refreshes(), 0u);

  // A token other than the stored one was rejected: another caller renewed already.
  platform::fake::FakeApp app;
  // The third argument is the token a request was rejected with. It differs from the stored "a1",
  // so the stored token is handed out without a renewal.
  ASSERT_TRUE(get_auth_headers(*services, app, "an-older-token"));
  EXPECT_EQ(refreshes(), 0u);
  // The stored token itself was rejected: renewed at once.
  ASSERT_TRUE(get_auth_headers(*services, app, "a1"));
  // The match with the stored token forces the renewal, although 901 s of lifetime would not call
  // for one.
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(Renewal, WithoutAClaimTheStoredKycStatusStaysAndANegativeLifetimeExpiresNow) {
  store(60, "pending");
  // The token "plain" carries no kyc_status claim to replace the stored one. The lifetime of -5
  // counts as 0, so the expiry is the clock's 14:10:38, not 14:10:33.
  reply = R"({"tokens":{"accessToken":"plain","refreshToken":"r2","expiresIn":-5}})";
  ASSERT_TRUE(ensure_session(*services));
  EXPECT_EQ(stored().user.kyc_status, "pending");
  EXPECT_EQ(stored().expires, "2026-12-13T14:10:38+00:00");
}

TEST_F(Renewal, ALifetimeBeyondTheCalendarIsCutAtItsEnd) {
  store(60);
  // The largest 64-bit signed integer: added to the current time it would overflow, so the expiry
  // has to be limited before the date is formatted.
  reply = R"({"tokens":{"accessToken":"a2","refreshToken":"r2","expiresIn":9223372036854775807}})";
  ASSERT_TRUE(ensure_session(*services));
  EXPECT_EQ(stored().expires, "9999-12-31T23:59:59+00:00");
}

TEST_F(Renewal, A401EndsTheSignInAndTellsThePagesOnceTheyAskedForHeaders) {
  store(60);
  status = 401;
  platform::fake::FakeApp app;

  // Before the pages asked for headers nobody listens: the session goes silently, and its sign-in with it.
  const auto before = services->session_fence().current();
  // The refused sign-in comes back as a success without a session; an error here would make
  // value() throw.
  EXPECT_EQ(ensure_session(*services).value(), std::nullopt);
  EXPECT_GT(services->session_fence().current(), before) << "the pages' calls of the expired sign-in go on";
  EXPECT_EQ(keychain->peek("auth_session"), std::nullopt);
  EXPECT_TRUE(app.events().empty());

  // The student signs in again.
  store(60);
  // Closes the fence and opens it to a student, as store_session does for a new sign-in, because
  // store() wrote only the keychain item.
  services->session_fence().close().finish(true);
  // This call passes the app, which is how the event reaches the pages; ensure_session above was
  // given none. The nullopt means that no token was rejected.
  auto headers = get_auth_headers(*services, app, std::nullopt);
  ASSERT_TRUE(headers);
  EXPECT_TRUE(headers->empty());
  EXPECT_EQ(keychain->peek("auth_session"), std::nullopt);
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "auth-expired");
  EXPECT_EQ(app.events()[0].payload, "null");

  // Signed out: empty headers, no request, no further event.
  EXPECT_TRUE(auth_headers_for_request(*services)->empty());
  // One request for each of the two sessions ended by a 401; the signed-out call added none.
  EXPECT_EQ(refreshes(), 2u);
  EXPECT_EQ(app.events().size(), 1u);
}

TEST_F(Renewal, TwoCallersAtOnceShareOneRenewal) {
  store(60);
  reply_delay_ms = 200;  // the first renewal is still in flight when the second caller arrives
  http::HeaderMap first, second;
  std::thread a([&] { first = auth_headers_for_request(*services).value(); });
  // The second thread starts once the server has seen the first request, so the 200 ms delay makes
  // the two calls overlap.
  ASSERT_TRUE(server.wait_for(kRefreshPath, 1));
  std::thread b([&] { second = auth_headers_for_request(*services).value(); });
  a.join();
  b.join();
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(first.at("Authorization"), "Bearer " + kVerifiedToken);
  // The second caller gets the token from the first one's renewal, not the "a1" that was stored
  // when it arrived.
  EXPECT_EQ(second.at("Authorization"), "Bearer " + kVerifiedToken);
}

TEST_F(Renewal, FailuresKeepTheSignInAndWaitLongerEachTimeUpTo300Seconds) {
  store(60);
  status = 500;
  base::LogCapture log;
  // The pause doubles from 15 s and is capped: after 240 s the next would be 480 s, so 300 s
  // applies, and the repeated 300 shows that it stays there.
  const std::int64_t pauses[] = {15, 30, 60, 120, 240, 300, 300};
  for (std::size_t i = 0; i < std::size(pauses); ++i) {
    auto session = ensure_session(*services, "a1");  // even a forced renewal waits out the pause
    ASSERT_TRUE(session && *session);
    // The old session is still answered after its own 60 s have run out: by the fourth round the
    // clock has moved 15 + 30 + 60 = 105 s.
    EXPECT_EQ((*session)->tokens.access_token, "a1");
    EXPECT_EQ(refreshes(), i + 1);
    EXPECT_EQ(log.lines().back(), "[Auth] Token refresh failed, keeping the sign-in and trying again in " +
                                      std::to_string(pauses[i]) + "s: token refresh HTTP 500");
    // Stops one second short of the pause's end. In the first round the call at 14 s sends
    // nothing, and the step to 15 s lets the next round send request 2.
    clock->advance(std::chrono::seconds(pauses[i]) - 1s);
    ASSERT_TRUE(ensure_session(*services, "a1"));
    EXPECT_EQ(refreshes(), i + 1) << "no request while the pause runs";
    clock->advance(1s);
  }
  status = 200;
  ASSERT_TRUE(ensure_session(*services, "a1"));
  EXPECT_EQ(stored().tokens.refresh_token, "r2");
  // A success ends the pause: the next failure waits 15 s again.
  status = 500;
  // Has to name the token stored by the success. "a1" would now pass for an older token, and with
  // 3600 s left no request would go out to fail.
  ASSERT_TRUE(ensure_session(*services, kVerifiedToken));
  EXPECT_NE(log.lines().back().find("trying again in 15s"), std::string::npos);
}

TEST_F(Renewal, AnUnreadableReplyIsAFailedRenewal) {
  store(60);
  // The status is 200 but expiresIn is missing, so the failure comes from parsing and starts the
  // same 15 s pause as an HTTP error.
  reply = R"({"tokens":{"accessToken":"a2","refreshToken":"r2"}})";
  base::LogCapture log;
  auto session = ensure_session(*services);
  EXPECT_EQ((*session)->tokens.access_token, "a1");
  EXPECT_EQ(log.lines().back(),
            "[Auth] Token refresh failed, keeping the sign-in and trying again in 15s: "
            "token refresh parse failed: missing field `expiresIn`");
}

// A renewed access token that would add a header of the service's choosing to every later request is a
// failed renewal: the stored session and its header stay as they were.
TEST_F(Renewal, AnAccessTokenWithAControlCharacterIsAFailedRenewal) {
  // The raw strings keep the backslashes, so the reply is valid JSON and the control characters
  // appear only once it is decoded. The last case, 0x7f, lies outside the range below 0x20 and
  // needs its own check.
  for (std::string token : {R"(a2\r\nX-Injected: 1)", R"(a2\n)", R"(a2\u0000b)", R"(a2\u007f)"}) {
    SCOPED_TRACE(token);
    // Services of their own each time, so that the previous failure's pause does not hold this renewal back.
    services = std::make_unique<service::Services>(service::ServiceBases::on_host(server.host()), keychain, clock);
    store(60);
    reply = R"({"tokens":{"accessToken":")" + token + R"(","refreshToken":"r2","expiresIn":3600}})";
    base::LogCapture log;
    auto headers = auth_headers_for_request(*services);
    ASSERT_TRUE(headers) << headers.error();
    EXPECT_EQ(*headers, (http::HeaderMap{{"Authorization", "Bearer a1"}}));
    EXPECT_EQ(stored().tokens.access_token, "a1");
    EXPECT_EQ(log.lines().back(),
              "[Auth] Token refresh failed, keeping the sign-in and trying again in 15s: "
              "token refresh parse failed: invalid value: control character in field `accessToken`");
  }
}

TEST_F(Renewal, ARenewedSessionThatCannotBeStoredIsStillUsedThisOnce) {
  store(60);
  // A keychain that can still be read but no longer written.
  struct RefusingWrites : MemoryKeychain {
    // Starts false so that the first session can be stored; it is switched on before the renewal.
    bool refuse = false;
    platform::KeychainResult<void> set(std::string_view s, std::string_view a, std::string_view v) override {
      if (refuse) return std::unexpected(platform::KeychainError{platform::KeychainFailure::Other, "read-only"});
      return MemoryKeychain::set(s, a, v);
    }
  };
  auto refusing = std::make_shared<RefusingWrites>();
  ASSERT_TRUE(store_session_in_keychain(*refusing, stored()));
  refusing->refuse = true;
  // Its own Services, because the fixture's hold the writable keychain. Server and clock are
  // shared, so the session copied over is just as close to expiring.
  service::Services on_refusing(service::ServiceBases::on_host(server.host()), refusing, clock);
  base::LogCapture log;
  auto session = ensure_session(on_refusing);
  EXPECT_EQ((*session)->tokens.access_token, kVerifiedToken);
  // The part after "not saved: " is the error store_session_in_keychain builds from its own prefix
  // and the keychain's text.
  EXPECT_EQ(log.lines().back(), "[Auth] renewed sign-in not saved: keychain store: read-only");
}

TEST_F(Renewal, AnUnreadableKeychainIsTheOnlyError) {
  store(60);
  // A refused read is an error, while a missing item would read as signed out. Taking one for the
  // other would give empty headers to a student who is still signed in.
  keychain->fail_with(platform::KeychainError{platform::KeychainFailure::Refused, "locked"});
  base::LogCapture log;
  EXPECT_EQ(testing::error_of(auth_headers_for_request(*services)), "keychain_unavailable");
  EXPECT_EQ(refreshes(), 0u);
}

TEST(RefreshReply, AllThreeTokenFieldsAreRequiredAndTheLifetimeIsAnInteger) {
  EXPECT_EQ(
      parse_refresh_reply(R"({"tokens":{"accessToken":"a","refreshToken":"r","expiresIn":60},"x":1})")->expires_in, 60);
  // Pairs of reply body and exact error. 60.0 is refused although its value is whole, and a token
  // outside the "tokens" object does not count.
  const std::pair<std::string, std::string> rejected[] = {
      {R"({"tokens":{"accessToken":"a","refreshToken":"r","expiresIn":60.0}})",
       "invalid type: floating point `60.0`, expected i64"},
      {R"({"tokens":{"accessToken":"a","refreshToken":"r","expiresIn":"60"}})",
       "invalid type: string \"60\", expected i64"},
      {R"({"tokens":{"refreshToken":"r","expiresIn":60}})", "missing field `accessToken`"},
      {R"({"accessToken":"a"})", "missing field `tokens`"},
  };
  for (const auto& [body, error] : rejected) EXPECT_EQ(testing::error_of(parse_refresh_reply(body)), error) << body;
}

}  // namespace
}  // namespace ovaro::auth
