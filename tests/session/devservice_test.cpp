// The session side of the core against the local service, in process on an ephemeral port: the sign-in
// page's flow with the device fingerprint, renewals the service grants or refuses, a bearer route, the
// event stream, and the network state while the service drops every connection.
#include <gtest/gtest.h>
#include <httplib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/log.h"
#include "base/time.h"
#include "core_fixture.h"
#include "devservice/service.h"
#include "network/monitor.h"
#include "network/state.h"
#include "sse/hints.h"
#include "sse/worker.h"
#include "testing/eventually.h"
#include "testing/jpeg_stray_bytes.h"

namespace ovaro {
namespace {

using namespace std::chrono_literals;
using base::json::Json;

constexpr const char* kStudent = "usr_student_demo";
constexpr const char* kCellDiagram = "rich-text/bio101/cell-diagram.png";

struct WithService : ::testing::Test, testing::CoreFixture {
  devservice::Service service;

  void SetUp() override {
    ASSERT_TRUE(service.start());
    start_core(service.base_url());
  }

  // The record the sign-in page builds from the service's user and tokens.
  static std::string session_from(const Json& user, const Json& tokens, const Json& device_id) {
    Json session = {
        {"user", user},
        {"tokens", {{"accessToken", tokens.at("accessToken")}, {"refreshToken", tokens.at("refreshToken")}}},
        {"expires",
         base::format_rfc3339_millis_z(base::now_unix_ms() + tokens.at("expiresIn").get<std::int64_t>() * 1000)},
        {"deviceId", device_id}};
    return session.dump();
  }
  std::string demo_session(std::int64_t ttl_secs) {
    auto tokens = service.issue_tokens(kStudent, ttl_secs);
    EXPECT_TRUE(tokens);
    Json user = {{"id", kStudent},
                 {"email", "student@ovaro.test"},
                 {"name", "Amara Okafor"},
                 {"role", "student"},
                 {"institution_id", "inst_ovaro_demo"}};
    return session_from(user, *tokens, nullptr);
  }
  std::string bearer() { return Json::parse(call("get_auth_headers").text).value("Authorization", ""); }
};

TEST_F(WithService, TheSignInPagesFlowWorksWithTheFingerprintTheServiceChecks) {
  auto fingerprint = call("get_device_fingerprint");
  ASSERT_TRUE(fingerprint.ok) << fingerprint.text;
  httplib::Client client("127.0.0.1", service.port());
  Json login = {{"email", "student@ovaro.test"},
                {"password", "ovaro-demo"},
                {"clientType", "desktop"},
                {"deviceFingerprint", Json::parse(fingerprint.text)}};
  auto signed_in = client.Post("/api/auth/login", login.dump(), "application/json");
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200) << signed_in->body;
  auto reply = Json::parse(signed_in->body);
  EXPECT_TRUE(reply.at("deviceId").is_string());

  base::LogCapture log;
  auto stored = call("store_session",
                     {{"sessionJson", session_from(reply.at("user"), reply.at("tokens"), reply.at("deviceId"))}});
  ASSERT_TRUE(stored.ok) << stored.text;
  EXPECT_EQ(bearer(), "Bearer " + reply.at("tokens").at("accessToken").get<std::string>());

  auto asset = call("fetch_rich_text_asset", {{"key", kCellDiagram}});
  ASSERT_TRUE(asset.ok) << asset.text;
  EXPECT_EQ(service.requests().back().query, "key=rich-text%2Fbio101%2Fcell-diagram.png");
  auto record = Json::parse(asset.text);
  EXPECT_EQ(record.at("contentType"), "image/png");
  EXPECT_TRUE(record.at("dataUrl").get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
  EXPECT_GT(record.at("byteLength").get<std::uint64_t>(), 8u);
}

// A picture of `width` x `height` pixels as libjpeg-turbo encodes it (JFIF, quality 80).
using TurboHandle = std::unique_ptr<void, int (*)(tjhandle)>;
std::string encoded_jpeg(int width, int height) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  TurboHandle encoder(tjInitCompress(), tjDestroy);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(encoder.get(), pixels.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0) != 0)
    return {};
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  return jpeg;
}

// What libjpeg-turbo makes of a JPEG: the size of the whole picture it decoded and the warning it gave on
// the way ("" for none); none when it could not decode it.
struct Decoded {
  int width = 0;
  int height = 0;
  std::string warning;
};
std::optional<Decoded> decoded(const std::string& jpeg) {
  TurboHandle decoder(tjInitDecompress(), tjDestroy);
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  Decoded out;
  int subsampling = 0, colours = 0;
  auto went = [&](int status) {
    if (status == 0) return true;
    if (tjGetErrorCode(decoder.get()) != TJERR_WARNING) return false;
    out.warning = tjGetErrorStr2(decoder.get());
    return true;
  };
  if (!went(tjDecompressHeader3(decoder.get(), bytes, jpeg.size(), &out.width, &out.height, &subsampling, &colours)))
    return std::nullopt;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(out.width) * out.height * 3);
  if (!went(tjDecompress2(decoder.get(), bytes, jpeg.size(), pixels.data(), out.width, 0, out.height, TJPF_RGB, 0)))
    return std::nullopt;
  return out;
}

// A JPEG some tool left with stray bytes between its segments, before its frame header, decodes (the
// decoder warns and passes over them) and so shows in the web view: the image gate lets it through.
TEST_F(WithService, AJpegWithStrayBytesBetweenItsSegmentsReachesThePage) {
  const std::string jpeg = encoded_jpeg(40, 24);
  ASSERT_FALSE(jpeg.empty()) << tjGetErrorStr();
  const std::string strayed = testing::jpeg_with_stray_bytes(jpeg, "\r\n", 1);
  ASSERT_EQ(strayed.size(), jpeg.size() + 2);
  auto read = decoded(strayed);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 40);
  EXPECT_EQ(read->height, 24);
  EXPECT_NE(read->warning.find("extraneous bytes"), std::string::npos) << read->warning;

  constexpr const char* kKey = "rich-text/bio101/scanned-figure.jpg";
  httplib::Client admin("127.0.0.1", service.port());
  auto stored = admin.Post(std::string("/__admin/objects/") + kKey, strayed, "image/jpeg");
  ASSERT_TRUE(stored && stored->status == 201);
  ASSERT_TRUE(call("store_session", {{"sessionJson", demo_session(3600)}}).ok);

  auto asset = call("fetch_rich_text_asset", {{"key", kKey}});
  ASSERT_TRUE(asset.ok) << asset.text;
  auto record = Json::parse(asset.text);
  EXPECT_EQ(record.at("contentType"), "image/jpeg");
  EXPECT_EQ(record.at("dataUrl"), "data:image/jpeg;base64," + base::base64_encode(strayed));
  EXPECT_EQ(record.at("byteLength"), strayed.size());
}

TEST_F(WithService, AnExpiringSessionIsRenewedByTheServiceAndTheNewTokenIsAccepted) {
  ASSERT_TRUE(call("store_session", {{"sessionJson", demo_session(60)}}).ok);
  const std::string before =
      Json::parse(Json::parse(call("get_session").text).get<std::string>())["tokens"]["accessToken"];
  const std::string renewed = bearer();
  EXPECT_NE(renewed, "Bearer " + before);
  EXPECT_EQ(service.requests().size(), 1u);  // the one renewal
  EXPECT_TRUE(call("fetch_rich_text_asset", {{"key", kCellDiagram}}).ok);
  EXPECT_EQ(bearer(), renewed);  // valid now: no further renewal
}

TEST_F(WithService, ARefreshTokenTheServiceNoLongerKnowsEndsTheSignIn) {
  const std::string session = demo_session(3600);
  const std::string token = Json::parse(session)["tokens"]["accessToken"];
  ASSERT_TRUE(call("store_session", {{"sessionJson", session}}).ok);

  // The service rejected the token: renewed at once, which uses the refresh token up.
  auto renewed = Json::parse(call("get_auth_headers", {{"failedToken", token}}).text);
  ASSERT_TRUE(renewed.contains("Authorization"));
  EXPECT_NE(renewed["Authorization"], "Bearer " + token);
  EXPECT_TRUE(app.events().empty());

  // A session still holding the used refresh token is refused: the sign-in ends.
  ASSERT_TRUE(call("store_session", {{"sessionJson", session}}).ok);
  EXPECT_EQ(call("get_auth_headers", {{"failedToken", token}}).text, "{}");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "auth-expired");
  EXPECT_EQ(call("get_session").text, "null");
}

TEST_F(WithService, TheEventStreamTurnsTheServicesFramesIntoHints) {
  ASSERT_TRUE(call("store_session", {{"sessionJson", demo_session(3600)}}).ok);
  auto clock = std::make_shared<base::ManualClock>();
  auto services = std::make_shared<service::Services>(service::ServiceBases::on_host(service.base_url()),
                                                      facilities.keychain, clock);
  auto receiver = sse::HINTS.subscribe();
  network::QUALITY = network::kOnline;
  base::LogCapture log;
  auto worker = sse::start_sse_worker(services);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(5s);

  // Up: the service counts the stream and the worker has read the stream's head (which is where the
  // flag is set, a moment after the service counted it).
  auto connections = [&] {
    return std::ranges::count_if(
        log.out_lines(), [](const std::string& line) { return line.find("connected to ") != std::string::npos; });
  };
  auto stream_up = [&](long times_connected) {
    return testing::eventually(
        [&] { return connections() == times_connected && sse::is_connected() && service.open_event_streams() == 1; });
  };
  auto next_hint = [&]() -> std::optional<sse::ServerHint> {
    std::optional<std::variant<sse::ServerHint, sse::HintChannel::Lagged>> item;
    if (!testing::eventually([&] { return (item = receiver.try_receive()).has_value(); })) return std::nullopt;
    return std::get<sse::ServerHint>(*item);
  };
  ASSERT_TRUE(stream_up(1));

  service.push_event("grade.published", {{"courseId", "crs_bio101"}, {"entityId", "grd_1"}}, kStudent);
  EXPECT_EQ(next_hint(), (sse::ServerHint{"grade.published", "crs_bio101", "grd_1"}));
  service.push_raw("event: material.created\r\ndata: {\"courseId\":\"crs_cs102\"}\r\n");
  service.push_raw("\n\n");
  EXPECT_EQ(next_hint(), (sse::ServerHint{"material.created", "crs_cs102", std::nullopt}));

  // A stream the service ends cleanly is opened again after a pause, as after a failure (a service that
  // ends every stream at once must not be called in a loop): nothing before it, the stream again after it.
  ASSERT_EQ(service.close_event_streams(), 1u);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(connections(), 1);
  clock->advance(60s);  // the longest pause there is
  EXPECT_TRUE(stream_up(2));
  worker = {};
  EXPECT_FALSE(sse::is_connected());
}

// A service that starts dropping every connection while nothing but the event stream talks to it: the
// stream's connection breaks off, and the program counts itself offline within seconds, not at its next
// scheduled look at the service a minute on; once the service answers again it is online and the stream
// open again. The monitor and the stream run on the real clock, as in the program.
TEST_F(WithService, AServiceThatDropsEveryConnectionIsOfflineWithinSecondsAndOnlineOnceItAnswers) {
  ASSERT_TRUE(call("store_session", {{"sessionJson", demo_session(3600)}}).ok);
  auto services =
      std::make_shared<service::Services>(service::ServiceBases::on_host(service.base_url()), facilities.keychain);
  network::QUALITY = network::kOnline;
  auto monitor = network::start_network_monitor(app, services, facilities.system_info);
  auto stream = sse::start_sse_worker(services);
  auto quality = [] { return network::QUALITY.load(); };
  auto health_probes = [&] {
    return std::ranges::count_if(service.requests(), [](const auto& r) { return r.path == "/api/health"; });
  };
  // The monitor's first look at the service is done and the stream is open: from here on the service hears
  // nothing from the program but the stream, until the monitor's next look a minute after the first.
  ASSERT_TRUE(testing::eventually(
      [&] { return health_probes() >= 1 && sse::is_connected() && service.open_event_streams() == 1; }));
  ASSERT_EQ(quality(), network::kOnline);

  using Steady = std::chrono::steady_clock;
  const auto dropping_from = Steady::now();
  service.inject_fault({.path = "/api/*", .drop = true});
  const bool offline = testing::eventually([&] { return quality() == network::kOffline; }, 10s);
  const std::chrono::duration<double> took = Steady::now() - dropping_from;
  std::fprintf(stderr, "offline %.1f s after the service began dropping every connection\n", took.count());
  ASSERT_TRUE(offline) << "still " << int{quality()} << " " << took.count() << " s after the service began dropping";

  service.clear_faults();
  EXPECT_TRUE(testing::eventually([&] { return quality() == network::kOnline; }, 30s));
  EXPECT_TRUE(testing::eventually([&] { return sse::is_connected() && service.open_event_streams() == 1; }))
      << "the event stream is opened again";
  // What the pages hear: offline, then online.
  std::vector<std::string> told;
  for (const auto& event : app.events())
    if (event.name == network::kNetworkStateChangedEvent)
      told.push_back(Json::parse(event.payload).at("quality").get<std::string>());
  EXPECT_EQ(told, (std::vector<std::string>{"offline", "online"}));
}

}  // namespace
}  // namespace ovaro
