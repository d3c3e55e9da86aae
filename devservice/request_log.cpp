/*
 * Keeps a bounded history of requests under one mutex and follows each request by the address of
 * its request object. A request moves from `open_` to `finished_` to forgotten, while its entry
 * stays in `entries_`. The maps hold entry ids, not pointers, so an entry that was trimmed or
 * cleared meanwhile is looked up and not found, rather than dangling. The public methods take the
 * lock and the private helpers rely on it being held.
 */
#include "devservice/request_log.h"

#include <algorithm>

#include "base/time.h"

namespace ovaro::devservice {

Json to_json(const RecordedRequest& request) {
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers) headers[name] = value;
  return {{"id", request.id},       {"time_ms", request.time_ms},     {"method", request.method},
          {"path", request.path},   {"query", request.query},         {"headers", headers},
          {"body", request.body},   {"body_size", request.body_size}, {"claims", request.claims},
          {"fault", request.fault}, {"status", request.status},       {"duration_ms", request.duration_ms}};
}

void RequestLog::open(const void* request_key, RecordedRequest entry) {
  std::lock_guard lock(mutex_);
  open_[request_key] = append(std::move(entry)).id;
}

// The caller must hold `mutex_`, which is not recursive. The returned reference points into the
// deque, so use it before the lock is released.
RecordedRequest& RequestLog::append(RecordedRequest entry) {
  entry.id = next_id_++;
  // The size is taken before the cut: a body of 70000 bytes is kept as 65536 bytes but still
  // reports 70000.
  entry.body_size = entry.body.size();
  if (entry.body.size() > kBodyKept) entry.body.resize(kBodyKept);
  entries_.push_back(std::move(entry));
  // One entry is added per call, so dropping one is enough to stay at the cap.
  if (entries_.size() > kEntriesKept) entries_.pop_front();
  return entries_.back();
}

RecordedRequest* RequestLog::find(const std::map<const void*, std::int64_t>& keys, const void* request_key) {
  auto it = keys.find(request_key);
  return it == keys.end() ? nullptr : entry_with_id(it->second);
}

RecordedRequest* RequestLog::entry_with_id(std::int64_t id) {
  auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.id == id; });
  return entry == entries_.end() ? nullptr : &*entry;
}

void RequestLog::note_claims(const void* request_key, const Json& claims) {
  std::lock_guard lock(mutex_);
  if (auto* entry = find(open_, request_key)) entry->claims = claims;
}

void RequestLog::note_fault(const void* request_key, std::string fault) {
  std::lock_guard lock(mutex_);
  if (auto* entry = find(open_, request_key)) entry->fault = std::move(fault);
}

void RequestLog::finish(const void* request_key, int status) {
  std::lock_guard lock(mutex_);
  auto opened = open_.find(request_key);
  // A key that was never opened, or was already finished, changes nothing.
  if (opened == open_.end()) return;
  if (auto* entry = entry_with_id(opened->second)) {
    entry->status = status;
    entry->duration_ms = base::now_unix_ms() - entry->time_ms;
  }
  // Kept even when the log was cleared while the route ran, so that `close` does not log the request anew
  // as one that no route took.
  finished_[request_key] = opened->second;
  open_.erase(opened);
}

RecordedRequest RequestLog::close(const void* request_key, RecordedRequest fallback, int status) {
  std::lock_guard lock(mutex_);
  if (finished_.contains(request_key)) {
    // Already logged; its entry may have been cleared away since, which must not bring it back.
    auto* entry = find(finished_, request_key);
    // `entry` points into `entries_`, not into the map, so it stays valid after the key is erased.
    finished_.erase(request_key);
    return entry ? *entry : fallback;
  }
  // The key is an address that a later request may reuse, so it must not outlive this one.
  open_.erase(request_key);
  fallback.status = status;
  fallback.duration_ms = base::now_unix_ms() - fallback.time_ms;
  return append(std::move(fallback));
}

std::vector<RecordedRequest> RequestLog::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  // `next_id_` and both key maps stay as they are. If entry 7 is cleared while its route runs, the
  // next entry gets 8, so the old key finds nothing instead of a stranger's entry.
  entries_.clear();
}

}  // namespace ovaro::devservice
