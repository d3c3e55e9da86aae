// What a hostile course service can make one prefetch pass cost: the pass runs in a child process
// (helpers/bench_prefetch_pass_child) against a stand-in service of this program's own on 127.0.0.1,
// and the kernel's account of the child at its end gives its peak resident memory and CPU time
// (child_bench.h has the counters). The real time of an iteration is the whole pass, set-up of the child
// included.
#include <string>

#include "child_bench.h"

namespace {

using ovaro::bench::filled;

std::string enrolled_courses(int count) {
  std::string text = R"({"courses":[)";
  for (int i = 0; i < count; ++i) {
    auto n = std::to_string(i);
    if (i > 0) text += ',';
    text += R"({"id":"crs_)" + n + R"(","name":"Course )" + n + R"(","code":"C)" + n + R"("})";
  }
  return text + "]}";
}

enum class Lists { GradesOnly, All };

struct Probe {
  std::string body;  // what the hostile lists answer
  Lists lists;
  std::string courses = R"({"courses":[]})";
};

// The seven lists of a refresh and the student's profile.
constexpr const char* kListPaths[] = {"/api/users/students/usr_probe/profile",
                                      "/api/grades/student",
                                      "/api/courses/enrolled",
                                      "/api/courses/student/overview-stats",
                                      "/api/stats/student-grades",
                                      "/api/grades/student/comment-summaries",
                                      "/api/assessments/student-history",
                                      "/api/courses/student/recent-materials"};

void BM_PassInChild(benchmark::State& state, const Probe& probe) {
  ovaro::bench::StandIn stand_in([&](ovaro::bench::StandIn& in, httplib::Server& server) {
    server.Post("/api/assessments/student-content", in.answer(R"({"changed":false})"));
    if (probe.lists == Lists::All) {
      for (const char* path : kListPaths) server.Get(path, in.streamed(probe.body));
    } else {
      server.Get("/api/grades/student", in.streamed(probe.body));
      server.Get("/api/courses/enrolled", in.answer(probe.courses));
    }
    server.Get(".*", in.answer("[]"));
  });
  ovaro::bench::measure_in_child(state, {OVARO_PASS_CHILD, stand_in.host()}, stand_in);
}

const Probe kEightListsOfObjects{filled("[", "{}", ",", "]"), Lists::All};
const Probe kGradesOfObjects{filled("[", "{}", ",", "]"), Lists::GradesOnly};
const Probe kGradesOfArrays{filled("[", "[]", ",", "]"), Lists::GradesOnly};
const Probe kGradesOfZeros{filled("[", "0", ",", "]"), Lists::GradesOnly};
const Probe kGradesOfOneString{filled("\"", "a", "", "\""), Lists::GradesOnly};
const Probe kTwentyThousandCourses{"[]", Lists::GradesOnly, enrolled_courses(20'000)};

BENCHMARK_CAPTURE(BM_PassInChild, eight_lists_of_objects, kEightListsOfObjects)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PassInChild, grades_of_objects, kGradesOfObjects)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PassInChild, grades_of_arrays, kGradesOfArrays)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PassInChild, grades_of_zeros, kGradesOfZeros)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PassInChild, grades_of_one_string, kGradesOfOneString)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PassInChild, twenty_thousand_courses, kTwentyThousandCourses)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
