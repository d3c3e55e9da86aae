#include "devservice/faults.h"

namespace ovaro::devservice {
namespace {

constexpr int kUnlimited = -1;

template <class T>
Checked<void> read_member(const Json& value, const char* name, T& into) {
  auto it = value.find(name);
  if (it == value.end() || it->is_null()) return {};
  try {
    into = it->get<T>();
  } catch (const Json::exception&) {
    return refuse(400, std::string("fault member \"") + name + "\" has the wrong type");
  }
  return {};
}

}  // namespace

Json to_json(const FaultSpec& fault) {
  return {{"method", fault.method}, {"path", fault.path},         {"status", fault.status}, {"body", fault.body},
          {"delay_ms", fault.delay_ms}, {"drop", fault.drop}, {"times", fault.times}};
}

Checked<FaultSpec> fault_from_json(const Json& value) {
  if (!value.is_object()) return refuse(400, "a fault is a JSON object");
  FaultSpec fault;
  Json body;
  for (auto check : {read_member(value, "method", fault.method), read_member(value, "path", fault.path),
                     read_member(value, "status", fault.status), read_member(value, "body", body),
                     read_member(value, "delay_ms", fault.delay_ms), read_member(value, "drop", fault.drop),
                     read_member(value, "times", fault.times)}) {
    if (!check) return std::unexpected(check.error());
  }
  // A body given as JSON is sent as its text; a body given as a string is sent as it stands.
  if (!body.is_null()) fault.body = body.is_string() ? body.get<std::string>() : base::json::dump(body);
  if (fault.status != 0 && (fault.status < 100 || fault.status > 599)) return refuse(400, "fault status out of range");
  if (fault.times < 0 || fault.delay_ms < 0) return refuse(400, "fault times and delay_ms must not be negative");
  if (fault.status == 0 && !fault.drop && fault.delay_ms == 0) return refuse(400, "a fault needs status, drop or delay_ms");
  return fault;
}

void FaultTable::add(FaultSpec fault) {
  std::lock_guard lock(mutex_);
  int remaining = fault.times == 0 ? kUnlimited : fault.times;
  faults_.emplace_back(std::move(fault), remaining);
}

std::optional<FaultSpec> FaultTable::take(std::string_view method, std::string_view path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    auto& [fault, remaining] = *it;
    if (!fault.method.empty() && fault.method != method) continue;
    if (!glob_match(fault.path, path)) continue;
    FaultSpec taken = fault;
    if (remaining != kUnlimited && --remaining == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::vector<FaultSpec> FaultTable::list() const {
  std::lock_guard lock(mutex_);
  std::vector<FaultSpec> all;
  for (const auto& [fault, remaining] : faults_) all.push_back(fault);
  return all;
}

void FaultTable::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

}  // namespace ovaro::devservice
