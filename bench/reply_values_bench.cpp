// What one hostile reply costs each reader of a service reply that is not a course list: 8 MiB of empty
// objects ("[{},{},...]"), small in bytes and some 300 MB once parsed, answered to every request of a
// stand-in service on 127.0.0.1. Each read runs once in a child process (helpers/bench_reply_read_child;
// child_bench.h has the counters); "nothing_read" is the child's floor with the same set-up and no request.
#include <string>

#include "child_bench.h"

namespace {

void BM_ReadInChild(benchmark::State& state, const char* read) {
  ovaro::bench::StandIn stand_in([](ovaro::bench::StandIn& in, httplib::Server& server) {
    const std::string hostile = ovaro::bench::filled("[", "{}", ",", "]");
    server.Get(".*", in.streamed(hostile));
    server.Post(".*", in.streamed(hostile));
    server.Patch(".*", in.streamed(hostile));
  });
  ovaro::bench::measure_in_child(state, {OVARO_READ_CHILD, read, stand_in.host()}, stand_in);
}

BENCHMARK_CAPTURE(BM_ReadInChild, nothing_read, "none")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadInChild, attempt_details, "attempt_details")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadInChild, token_renewal, "token_renewal")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadInChild, upload_address, "upload_address")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadInChild, answer_replacement, "answer_replacement")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
