// One read of a service reply in a process of its own: the read named by the first argument (attempt_details,
// token_renewal, upload_address, answer_replacement or none), against the service bases of the host given
// as the second ("http://127.0.0.1:<port>"), with a fresh database in a scratch folder and a student signed
// in. Its peak resident memory goes into the file named by the third argument (child_peak.h).
#include <cstdio>
#include <string>
#include <string_view>

#include "assessment/answer_replace.h"
#include "assessment/details_fetch.h"
#include "auth/refresh.h"
#include "auth/session.h"
#include "child_peak.h"
#include "db/handle.h"
#include "platform/fake/facilities.h"
#include "scratch_dir.h"
#include "sync/attachment.h"

namespace {

using namespace ovaro;

// What the read answered, for the benchmark's log: the read itself succeeding or failing is no fault here.
std::string read_once(std::string_view read, db::DbState& db, service::Services& services) {
  if (read == "attempt_details") {
    auto details = assessment::details::get_attempt_details(db, services, "att_probe");
    return details ? "details" : details.error();
  }
  if (read == "token_renewal") {
    auto session = auth::ensure_session(services);
    return session ? "session" : session.error();
  }
  if (read == "upload_address") {
    auto client = *http::Client::build(std::chrono::seconds(120));
    auto target = sync::attachment::request_upload_url(client, services.bases().exam, {}, "att_probe",
                                                       "application/pdf", "probe.pdf");
    return target ? target->upload_url : target.error();
  }
  if (read == "answer_replacement") {
    auto record = assessment::answer_replace::replace_answer(services, "ans_probe", "att_probe", {});
    return record ? base::json::dump(*record) : record.error();
  }
  return "nothing read";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <read> http://127.0.0.1:<port> <peak file>\n", argv[0]);
    return 2;
  }
  bench::ScratchDir dir;
  auto db = db::DbState::init(dir.path(), db::Key{});
  if (!db) {
    std::fprintf(stderr, "database: %s\n", db.error().c_str());
    return 1;
  }
  auto facilities = platform::fake::facilities();
  service::Services services(service::ServiceBases::on_host(argv[2]), facilities.keychain);
  // Expired, so that the token renewal asks the service; the other reads go with the stored tokens.
  const bool renew = std::string_view(argv[1]) == "token_renewal";
  auth::AuthSession session{{"usr_probe", "probe@ovaro.test", "Probe", "student", "inst_probe", {}},
                            {"probe", "probe"},
                            renew ? "2000-01-01T00:00:00.000Z" : "2099-01-01T00:00:00.000Z",
                            std::nullopt};
  if (!auth::store_session_in_keychain(*facilities.keychain, session)) return 1;
  auto answered = read_once(argv[1], **db, services);
  std::fprintf(stderr, "%s: %.200s\n", argv[1], answered.c_str());
  bench::write_peak(argv[3]);
  return 0;
}
