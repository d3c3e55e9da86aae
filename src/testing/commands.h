#pragma once
// Commands called as the pages call them, through a Core's dispatcher, for the binding tests.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core.h"
#include "base/json.h"

namespace ovaro::testing {

using Outcome = platform::CommandCall::Outcome;

// Dispatches one call and leaves it to answer in its own time: an asynchronous command sends its one
// outcome from its task.
// `posted`: bytes sent as the page posts them on the app's scheme; `bytes_answer`: the answer read as bytes;
// `session`: the sign-in the page made the call under.
inline std::future<Outcome> send_command_body(app::Core& core, platform::App& app, const std::string& name,
                                              platform::CallBody body, std::optional<std::string> posted = std::nullopt,
                                              bool bytes_answer = false,
                                              std::optional<std::uint64_t> session = std::nullopt) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto answered = promise->get_future();
  platform::CommandCall c{
      name,         std::move(body), [promise](Outcome o) { promise->set_value(std::move(o)); }, std::move(posted),
      bytes_answer, session};
  EXPECT_TRUE(core.dispatch(app, c)) << name;
  return answered;
}

inline std::future<Outcome> send_command_json(app::Core& core, platform::App& app, const std::string& name,
                                              base::json::Json args) {
  return send_command_body(core, app, name, platform::CallBody(std::move(args)));
}

// Dispatches one call and waits for its one outcome.
inline Outcome call_command_body(app::Core& core, platform::App& app, const std::string& name, platform::CallBody body,
                                 std::optional<std::string> posted = std::nullopt, bool bytes_answer = false,
                                 std::optional<std::uint64_t> session = std::nullopt) {
  auto answered = send_command_body(core, app, name, std::move(body), std::move(posted), bytes_answer, session);
  // A guard against a hang, not a time limit on the command.
  if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << name << " never answered";
    return Outcome{false, "no answer"};
  }
  return answered.get();
}

inline Outcome call_command_json(app::Core& core, platform::App& app, const std::string& name, base::json::Json args) {
  return call_command_body(core, app, name, platform::CallBody(std::move(args)));
}

inline Outcome call_command(app::Core& core, platform::App& app, const std::string& name, std::string_view args) {
  return call_command_json(core, app, name, *base::json::parse(args));
}

// The JSON text inside a command's string answer.
inline std::string inner_text(const Outcome& outcome) {
  EXPECT_TRUE(outcome.ok) << outcome.text;
  auto answer = base::json::parse(outcome.text);
  EXPECT_TRUE(answer && answer->is_string()) << outcome.text;
  return answer && answer->is_string() ? answer->get<std::string>() : "";
}

}  // namespace ovaro::testing
