#pragma once
// The core as the pages reach it: the dispatcher with every binding, a real database in a temp folder,
// the fake platform and the service on `host`. Calls wait for their one answer, task or not.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "service/services.h"
#include "testing/commands.h"
#include "testing/temp_db.h"

namespace ovaro::testing {

struct CoreFixture {
  using Outcome = platform::CommandCall::Outcome;

  TempDb db;
  platform::Facilities facilities = platform::fake::facilities();
  std::unique_ptr<app::Core> core;
  platform::fake::FakeApp app;

  void start_core(const std::string& host) {
    core = std::make_unique<app::Core>(facilities);
    core->state().manage(db.db);
    core->state().manage(
        std::make_shared<service::Services>(service::ServiceBases::on_host(host), facilities.keychain));
  }

  Outcome call(const std::string& name, base::json::Json args = base::json::Json::object()) {
    return call_command_json(*core, app, name, std::move(args));
  }
};

}  // namespace ovaro::testing
