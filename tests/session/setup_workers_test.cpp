// The set-up hook starts the network monitor and the event-stream worker against the service it was
// given, and they end with their handles.
#include <gtest/gtest.h>

#include "app/setup.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "service/services.h"
#include "testing/local_server.h"
#include "testing/temp_dir.h"

namespace ovaro::app::setup {
namespace {

TEST(SetupWorkers, TheMonitorProbesTheGivenServiceAndTheWorkersStopWithTheirHandles) {
  testing::LocalServer server;
  server.routes().Get("/api/health", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server.start();
  testing::TempDir dir;
  platform::fake::FakeApp app;
  auto facilities = platform::fake::facilities();
  ManagedState state;
  {
    WorkerHandles workers;
    ASSERT_TRUE(on_setup(app, facilities, state, workers, {.data_dir = dir / "data", .service_host = server.host()}));
    ASSERT_NE(state.services(), nullptr);
    EXPECT_EQ(state.services()->bases().exam, server.host() + "/api");
    EXPECT_EQ(state.services()->bases().proctoring, server.host() + "/api/proctoring");
    EXPECT_TRUE(server.wait_for("/api/health", 1));  // the monitor's first tick probes at once
    EXPECT_TRUE(workers.network_monitor.joinable());
    EXPECT_TRUE(workers.sync_worker.joinable());
    EXPECT_TRUE(workers.prefetch_worker.joinable());
    EXPECT_TRUE(workers.sse.joinable());
    // The prefetch worker has a handle of its own.
    ASSERT_NE(workers.prefetch, nullptr);
    EXPECT_NE(workers.prefetch, workers.sync);
  }  // asked to stop and joined here, mid-pause
  EXPECT_EQ(server.count("/api/health"), 1u);
}

TEST(SetupWorkers, WithoutWorkersNothingIsSent) {
  testing::TempDir dir;
  platform::fake::FakeApp app;
  auto facilities = platform::fake::facilities();
  ManagedState state;
  WorkerHandles workers;
  ASSERT_TRUE(on_setup(app, facilities, state, workers, {.data_dir = dir / "data", .start_workers = false}));
  EXPECT_FALSE(workers.network_monitor.joinable());
  EXPECT_FALSE(workers.sync_worker.joinable());
  EXPECT_FALSE(workers.prefetch_worker.joinable());
  EXPECT_FALSE(workers.sse.joinable());
  EXPECT_EQ(state.services()->bases().exam, service::ServiceBases::built_in().exam);
}

}  // namespace
}  // namespace ovaro::app::setup
