// One prefetch pass in a process of its own, against the service bases of the host given as the first
// argument ("http://127.0.0.1:<port>"), with a fresh database in a scratch folder and a student signed in.
// Its peak resident memory goes into the file named by the second argument: the kernel's own count for a
// child started by posix_spawn begins at the parent's size, which would hide a small peak. The memory
// benchmark starts it and reads its CPU time from the kernel when it ends.
#include <cstdio>
#include <string>

#include "auth/session.h"
#include "child_peak.h"
#include "db/handle.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "prefetch/pass.h"
#include "scratch_dir.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s http://127.0.0.1:<port> <peak file>\n", argv[0]);
    return 2;
  }
  namespace prefetch = ovaro::prefetch;
  ovaro::bench::ScratchDir dir;
  auto db = ovaro::db::DbState::init(dir.path(), ovaro::db::Key{});
  if (!db) {
    std::fprintf(stderr, "database: %s\n", db.error().c_str());
    return 1;
  }
  ovaro::platform::fake::FakeApp app;
  auto facilities = ovaro::platform::fake::facilities();
  ovaro::service::Services services(ovaro::service::ServiceBases::on_host(argv[1]), facilities.keychain);
  auto client = *ovaro::http::Client::build(std::chrono::seconds(120));
  ovaro::http::HeaderMap headers{{"Authorization", "Bearer probe"}};
  // The profile is asked for only with a student id in the stored session.
  ovaro::auth::AuthSession session{{"usr_probe", "probe@ovaro.test", "Probe", "student", "inst_probe", {}},
                                   {"probe", "probe"},
                                   "2099-01-01T00:00:00.000Z",
                                   std::nullopt};
  if (!ovaro::auth::store_session_in_keychain(*facilities.keychain, session)) return 1;
  prefetch::Breakers breakers;
  prefetch::Refresh refresh{app, **db, client, headers, services, breakers};
  auto done = prefetch::run_prefetch(refresh);
  if (!done) std::fprintf(stderr, "pass: %s\n", done.error().c_str());
  ovaro::bench::write_peak(argv[2]);
  return 0;
}
