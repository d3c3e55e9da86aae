// The prefetch worker's two costs on the client's side.
//
// BM_PrefetchMergeSave: one pass's own work on 50 assessments of 20 questions each, every one sealed
// for transport: decrypt and merge, store and compare with the stored copies (every iteration the
// documents change, so every one is compared and rewritten). Read the CPU column (this thread).
//
// BM_CourseDataRefresh: one refresh of the demo student's course data against the local service in
// process. Its CPU is the whole process's, the service's own work included, so the figure is an upper
// bound of the client's cost beyond the network.
#include <benchmark/benchmark.h>

#include "config/settings.h"
#include "db/assessments.h"
#include "devservice/service.h"
#include "devservice/transport.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "prefetch/course_data.h"
#include "prefetch/pass.h"
#include "scratch_dir.h"

namespace {

using ovaro::base::json::Json;
namespace prefetch = ovaro::prefetch;

std::vector<Json> sealed_assessments(int version) {
  std::vector<Json> out;
  for (int a = 0; a < 50; ++a) {
    Json questions = Json::array();
    for (int q = 0; q < 20; ++q)
      questions.push_back({{"id", "q" + std::to_string(q)},
                           {"order", q + 1},
                           {"type", "multiple_choice"},
                           {"question_text", "<p>Which of these holds for case " + std::to_string(q) + "?</p>"},
                           {"options", {{{"id", "a"}, {"text", "First"}}, {{"id", "b"}, {"text", "Second"}}}},
                           {"marks", 2}});
    Json hidden = {{"questions", questions}, {"instructions", "Answer every question."}};
    out.push_back(
        {{"id", "asm_" + std::to_string(a)},
         {"title", "Assessment " + std::to_string(a)},
         {"course_id", "crs_1"},
         {"max_attempts", 2},
         {"updated_at", "2026-12-1" + std::to_string(version % 2) + "T10:00:00.000Z"},
         {"close_date", version % 2 ? "2027-01-02T00:00:00.000Z" : "2027-01-01T00:00:00.000Z"},
         {"data", *ovaro::devservice::seal_for_transport(hidden.dump(), ovaro::config::settings::transport_key())}});
  }
  return out;
}

void BM_PrefetchMergeSave(benchmark::State& state) {
  ovaro::bench::ScratchDir dir;
  auto db = ovaro::db::DbState::init(dir.path(), ovaro::db::Key{});
  if (!db) return state.SkipWithError(db.error().c_str());
  const std::vector<Json> versions[2] = {sealed_assessments(0), sealed_assessments(1)};
  (void)ovaro::db::assessments::db_save_assessments(**db,
                                                    prefetch::merge_encrypted_assessment_data(versions[1]).documents);
  int turn = 0;
  for (auto _ : state) {
    auto merged = prefetch::merge_encrypted_assessment_data(versions[turn++ % 2]);
    auto saved = ovaro::db::assessments::db_save_assessments(**db, merged.documents);
    benchmark::DoNotOptimize(saved);
  }
}
BENCHMARK(BM_PrefetchMergeSave)->Unit(benchmark::kMillisecond);

void BM_CourseDataRefresh(benchmark::State& state) {
  ovaro::devservice::Service service;
  if (!service.start()) return state.SkipWithError("the local service did not start");
  auto tokens = service.issue_tokens("usr_student_demo", 3600);
  ovaro::bench::ScratchDir dir;
  auto db = ovaro::db::DbState::init(dir.path(), ovaro::db::Key{});
  if (!db || !tokens) return state.SkipWithError("no database or no sign-in");
  ovaro::platform::fake::FakeApp app;
  auto facilities = ovaro::platform::fake::facilities();
  ovaro::service::Services services(ovaro::service::ServiceBases::on_host(service.base_url()), facilities.keychain);
  auto client = *ovaro::http::Client::build(std::chrono::seconds(30));
  ovaro::http::HeaderMap headers{{"Authorization", "Bearer " + tokens->at("accessToken").get<std::string>()}};
  prefetch::Breakers breakers;
  prefetch::Refresh refresh{app, **db, client, headers, services, breakers};
  for (auto _ : state) prefetch::prefetch_general_data(refresh);
  service.stop();
}
BENCHMARK(BM_CourseDataRefresh)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
