/*
 * Connects the pages' radio environment commands to the environment module. Verifying and starting
 * each build a fresh Context from the platform's facilities, stopping needs only the keychain and
 * the database, and flushing only the database.
 */
#include "app/bind_environment.h"

#include "app/answer.h"
#include "environment/adapters.h"
#include "environment/monitor.h"
#include "environment/store.h"

namespace ovaro::app {
namespace {

// A set-up without radios (a facility set that leaves them out) answers as a machine without adapters.
class NoRadio final : public platform::Radio {
 public:
  // An empty scan and an empty adapter list are successful results, so the callers see a machine
  // that has nothing and not a failure.
  platform::WifiScan scan_wifi(const platform::WifiScanRequest&) override { return {}; }
  Result<std::vector<std::unique_ptr<platform::BleAdapter>>> ble_adapters() override {
    return std::vector<std::unique_ptr<platform::BleAdapter>>{};
  }
};

environment::Context context(const Invocation& call) {
  // Both objects are made on the first call and then shared by every Context. Their shared
  // ownership lets a Context outlive the call that built it.
  static const auto clock = std::make_shared<base::SystemClock>();
  static const auto no_radio = std::make_shared<NoRadio>();
  // Only the radio has a substitute when the platform leaves it out; the keychain is passed on as
  // it is.
  return {.radio = call.platform.radio ? call.platform.radio : no_radio,
          .keychain = call.platform.keychain,
          .clock = clock,
          .draw = environment::secure_random};
}

}  // namespace

void bind_environment(Dispatcher& d) {
  d.bind("verify_environment_adapters", [](const Invocation& call) -> Result<Reply> {
    auto checked = environment::verify_environment_adapters(context(call), call.db(), *call.state.crypto(), call.app,
                                                            call.args.text("attemptId"), call.args.text("examSalt"));
    if (!checked) return fail(checked.error());
    return environment::to_json(*checked);
  });
  d.bind("start_environment_monitoring", [](const Invocation& call) -> Result<Reply> {
    return answer(environment::start_environment_monitoring(context(call), call.db(), *call.state.crypto(), call.app,
                                                            call.args.text("attemptId"), call.args.text("examSalt"),
                                                            call.lease->extend()));
  });
  d.bind("stop_environment_monitoring", [](const Invocation& call) -> Result<Reply> {
    return answer(
        environment::stop_environment_monitoring(*call.platform.keychain, call.db(), call.args.text("attemptId")));
  });
  d.bind("flush_environment_snapshots", [](const Invocation& call) -> Result<Reply> {
    const Args& a = call.args;
    // The braces fill the module's parameter by position, so the order matters: two values of the
    // same kind, such as sessionId and userId, could be swapped and still compile. Those two may
    // be absent from the call.
    return answer(environment::flush_environment_snapshots(
        call.db(), {a.text("attemptId"), a.text("examId"), a.opt_text("sessionId"), a.opt_text("userId")}));
  });
}

}  // namespace ovaro::app
