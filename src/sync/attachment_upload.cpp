#include "db/attachment_upload.h"

#include <chrono>

#include "auth/refresh.h"
#include "base/confined.h"
#include "db/attachments.h"
#include "db/statements.h"
#include "network/state.h"
#include "sync/attachment.h"

namespace ovaro::db::attachments {
namespace {

using base::json::Ordered;

constexpr auto kUploadTimeout = std::chrono::seconds(60);

struct StoredFile {
  std::string path, hash;
};

Result<StoredFile> stored_file(DbState& db, const UploadRequest& request) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto rows = query_rows(
      **conn, "SELECT file_path, file_hash FROM attachments WHERE question_id = ?1 AND attempt_id = ?2",
      [](const sql::Statement& row) -> std::optional<StoredFile> {
        auto path = row.text(0);
        auto hash = row.text(1);
        if (!path || !hash) return std::nullopt;
        return StoredFile{*path, *hash};
      },
      request.question_id, request.attempt_id);
  if (!rows) return fail("Attachment not found", rows.error());
  if (rows->empty()) return fail("Attachment not found", kNoRows);
  return rows->front();
}

Ordered record(const UploadRequest& request, const StoredFile& file) {
  Ordered out;
  out["attachmentId"] = request.question_id;
  out["contentType"] = request.content_type;
  out["fileHash"] = file.hash;
  out["fileName"] = request.file_name;
  return out;
}

Result<Ordered> queue_upload(DbState& db, const UploadRequest& request, const StoredFile& file) {
  Ordered data;
  data["answerQuestionId"] = request.answer_question_id ? Ordered(*request.answer_question_id) : Ordered(nullptr);
  data["assessmentId"] = request.assessment_id;
  data["contentType"] = request.content_type;
  data["fileName"] = request.file_name;
  data["questionId"] = request.question_id;
  auto queued =
      write_counted(db, "queue attachment_upload",
                    "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES (?1, ?2, ?3, ?4)",
                    request.attempt_id, "attachment_upload", base::json::dump(data), now_ms());
  if (!queued) return fail(queued.error());
  auto out = record(request, file);
  out["uploadStatus"] = "pending";
  return out;
}

}  // namespace

Result<Ordered> upload_attachment(DbState& db, sync::Services& services, const UploadRequest& request) {
  const bool online = network::get_network_state().is_online;
  auto file = stored_file(db, request);
  if (!file) return fail(file.error());
  if (!online) return queue_upload(db, request, *file);

  // Below the attachments folder only and never through a link, as every other read of a stored file.
  auto bytes = base::confined::read(db.data_dir(), file->path, {kAttachmentDir}, base::ErrorText::Plain);
  if (!bytes) return fail("Read file", bytes.error());
  auto headers = auth::auth_headers_for_request(services).value_or(http::HeaderMap{});
  auto client = http::Client::build(kUploadTimeout);
  if (!client) return fail(client.error());
  auto target = sync::attachment::request_upload_url(*client, services.bases().exam, headers, request.attempt_id,
                                                     request.content_type, request.file_name);
  if (!target) return fail(target.error());
  if (auto put = sync::attachment::put_file(*client, target->upload_url, request.content_type, std::move(*bytes),
                                            "S3 upload: ")) {
    if (put->status)
      (void)write_counted(db, "", "UPDATE attachments SET uploaded = 0 WHERE question_id = ?1 AND attempt_id = ?2",
                          request.question_id, request.attempt_id);
    return fail(put->text);
  }
  auto marked = write_counted(db, "",
                              "UPDATE attachments SET uploaded = 1, uploaded_at = ?1 WHERE question_id = ?2 AND "
                              "attempt_id = ?3",
                              now_ms(), request.question_id, request.attempt_id);
  if (!marked) return fail(marked.error());
  auto out = record(request, *file);
  out["fileUrl"] = target->file_url;
  out["storageKey"] = target->storage_key;
  out["uploadStatus"] = "uploaded";
  return out;
}

}  // namespace ovaro::db::attachments
