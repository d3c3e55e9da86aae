#pragma once
// Handing in an attempt: committed on this computer in one transaction, sent later by the sync worker.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "platform/keychain.h"
#include "platform/shell.h"

namespace ovaro::assessment::submit {

struct SubmitResult {
  bool success = false;
  std::optional<double> score;
  std::optional<double> percentage;
  std::optional<std::int64_t> submission_number;
  std::optional<std::int64_t> attempts_left;
  std::string message;
  std::string status;
  std::optional<std::string> reason;
};
base::json::Ordered to_json(const SubmitResult& result);

// "disk_full" when the database's message says the disk is full, else "not_saved: <message>".
std::string save_error(std::string_view message);

// Commits the submission with everything the attempt still owes the service, the end of its proctoring
// session included; answers the committed, already-saved or limit-reached outcome.
Result<SubmitResult> submit_offline_first(db::DbState& db, platform::Keychain& keychain, std::string_view attempt_id,
                                          std::string_view assessment_id);

// The post-submit upload of the attempt's recorded chunks: how many the service took. The program wires
// the chunk uploader in; the exam flow sits below it.
using ChunkFlush = std::function<Result<std::uint32_t>(db::DbState& db, const std::string& attempt_id)>;

// What the submission command needs beside its arguments. Follow-up work (the chunk flush that lowers
// the submission flag, the keychain receipt, the offline notice) is handed to `spawn` and not waited for.
struct SubmitContext {
  platform::App& app;
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<platform::Keychain> keychain;
  std::function<void(std::function<void()>)> spawn;
  std::chrono::milliseconds settle{500};  // lets writes of the moment before the click land first
  ChunkFlush flush_chunks = {};           // none: nothing to upload, as for a student nobody signed in
};

// One submission of an attempt at a time; "busy: submission already in progress" for a second.
Result<SubmitResult> submit_assessment(const SubmitContext& context, std::string_view attempt_id,
                                       std::string_view assessment_id);

}  // namespace ovaro::assessment::submit
