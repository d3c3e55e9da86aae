#include "devservice/request_log.h"

#include <algorithm>

#include "base/time.h"

namespace ovaro::devservice {

Json to_json(const RecordedRequest& request) {
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers) headers[name] = value;
  return {{"id", request.id},
          {"time_ms", request.time_ms},
          {"method", request.method},
          {"path", request.path},
          {"query", request.query},
          {"headers", headers},
          {"body", request.body},
          {"body_size", request.body_size},
          {"claims", request.claims},
          {"fault", request.fault},
          {"status", request.status},
          {"duration_ms", request.duration_ms}};
}

void RequestLog::open(const void* request_key, RecordedRequest entry) {
  std::lock_guard lock(mutex_);
  entry.id = next_id_++;
  entry.body_size = entry.body.size();
  if (entry.body.size() > kBodyKept) entry.body.resize(kBodyKept);
  open_[request_key] = entry.id;
  entries_.push_back(std::move(entry));
  if (entries_.size() > kEntriesKept) entries_.pop_front();
}

RecordedRequest* RequestLog::find_open(const void* request_key) {
  auto it = open_.find(request_key);
  if (it == open_.end()) return nullptr;
  auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.id == it->second; });
  return entry == entries_.end() ? nullptr : &*entry;
}

void RequestLog::note_claims(const void* request_key, const Json& claims) {
  std::lock_guard lock(mutex_);
  if (auto* entry = find_open(request_key)) entry->claims = claims;
}

void RequestLog::note_fault(const void* request_key, std::string fault) {
  std::lock_guard lock(mutex_);
  if (auto* entry = find_open(request_key)) entry->fault = std::move(fault);
}

RecordedRequest RequestLog::close(const void* request_key, RecordedRequest fallback, int status) {
  std::lock_guard lock(mutex_);
  auto* entry = find_open(request_key);
  open_.erase(request_key);
  if (entry == nullptr) {
    fallback.id = next_id_++;
    fallback.body_size = fallback.body.size();
    if (fallback.body.size() > kBodyKept) fallback.body.resize(kBodyKept);
    entries_.push_back(std::move(fallback));
    if (entries_.size() > kEntriesKept) entries_.pop_front();
    entry = &entries_.back();
  }
  entry->status = status;
  entry->duration_ms = base::now_unix_ms() - entry->time_ms;
  return *entry;
}

std::vector<RecordedRequest> RequestLog::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace ovaro::devservice
