// A page's command call, read the way the shell reads it and converted by the command's real declaration:
// a call is refused with the bridge's text or the argument builder's "invalid args" text, or every
// declared page argument comes out with the type its declaration names; a refusal reaches the page as a
// reply that reads back to the same text.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/command_table.h"
#include "app/params.h"
#include "check.h"
#include "platform/bridge_protocol.h"

namespace app = ovaro::app;
namespace json = ovaro::base::json;

namespace {

// Every command of the table with its parameters read once; injected values are the set-up hook's, and
// every one is present here.
std::vector<app::CommandSpec> commands() {
  std::vector<app::CommandSpec> specs;
  for (const auto& decl : app::command_table()) {
    auto params = app::parse_params(decl.params);
    FUZZ_CHECK(params.has_value());
    std::erase_if(*params, [](const app::ParamSpec& p) { return p.injected; });
    specs.push_back({decl.name, decl.kind, std::move(*params)});
  }
  return specs;
}

bool holds_declared_type(const app::Args::Value& value, app::ArgType type) {
  switch (type) {
    case app::ArgType::Text:
    case app::ArgType::Tier: return std::holds_alternative<std::string>(value);
    case app::ArgType::I64: return std::holds_alternative<std::int64_t>(value);
    case app::ArgType::Index: return std::holds_alternative<std::int64_t>(value) && std::get<std::int64_t>(value) >= 0;
    case app::ArgType::U64: return std::holds_alternative<std::uint64_t>(value);
    case app::ArgType::U32:
      return std::holds_alternative<std::uint64_t>(value) && std::get<std::uint64_t>(value) <= UINT32_MAX;
    case app::ArgType::F64: return std::holds_alternative<double>(value);
    case app::ArgType::Bool: return std::holds_alternative<bool>(value);
    case app::ArgType::Json: return std::holds_alternative<json::Json>(value);
    case app::ArgType::TextList: return std::holds_alternative<std::vector<std::string>>(value);
    case app::ArgType::I64List: return std::holds_alternative<std::vector<std::int64_t>>(value);
  }
  return false;
}

void refusal_reads_back(const std::string& error) {
  auto reply = json::parse(ovaro::platform::bridge_protocol::reply_text(false, error));
  FUZZ_CHECK(reply.has_value());
  FUZZ_CHECK(json::text_of(json::member(*reply, "error")).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<app::CommandSpec> specs = commands();
  static const app::ManagedState state;

  // The declaration reader itself, on any text.
  const auto text = FUZZ_TEXT(data, size);
  if (auto params = app::parse_params(text))
    for (std::size_t i = 0; i < params->size(); ++i)
      for (std::size_t j = i + 1; j < params->size(); ++j) FUZZ_CHECK((*params)[i].key != (*params)[j].key);

  // A name outside the table still exercises one command's declaration, chosen by the name.
  auto command_named = [&](std::string_view name) {
    for (const auto& s : specs)
      if (s.name == name) return &s;
    return &specs[std::hash<std::string_view>{}(name) % specs.size()];
  };

  auto request = ovaro::platform::bridge_protocol::parse_request(text);
  if (!request) {
    refusal_reads_back(request.error());
    // The same bytes as a binary payload: only a command without page arguments takes one.
    const app::CommandSpec* spec = command_named(text);
    auto args = app::build_args(*spec, ovaro::platform::CallBody(std::string(text)), state);
    FUZZ_CHECK(args.has_value() == spec->params.empty());
    return 0;
  }
  ovaro::fuzz::check_read_whole(text);
  const app::CommandSpec* spec = command_named(request->cmd);

  auto args = app::build_args(*spec, request->body, state);
  if (!args) {
    FUZZ_CHECK(args.error().starts_with("invalid args `"));
    refusal_reads_back(args.error());
    return 0;
  }
  for (const auto& param : spec->params) {
    const auto& value = args->find(param.key);
    if (std::holds_alternative<std::monostate>(value))
      FUZZ_CHECK(param.optional);
    else
      FUZZ_CHECK(holds_declared_type(value, param.type));
  }
  return 0;
}
