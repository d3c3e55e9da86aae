#include "sync/attachment_upload.h"

#include <chrono>

#include "auth/refresh.h"
#include "base/confined.h"
#include "db/attachments.h"
#include "db/outbox.h"
#include "db/statements.h"
#include "network/state.h"
#include "sync/attachment.h"

namespace ovaro::sync::attachment {
namespace {

using base::json::Ordered;
using db::attachments::StoredFile;

constexpr auto kUploadTimeout = std::chrono::seconds(60);

Result<StoredFile> stored_file(db::DbState& db, const UploadRequest& request) {
  auto file = db::attachments::stored_file(db, request.question_id, request.attempt_id);
  if (!file) return fail("Attachment not found", file.error());
  if (!*file) return fail("Attachment not found", db::kNoRows);
  return std::move(**file);
}

Ordered record(const UploadRequest& request, const StoredFile& file) {
  Ordered out;
  out["attachmentId"] = request.question_id;
  out["contentType"] = request.content_type;
  out["fileHash"] = file.hash;
  out["fileName"] = request.file_name;
  return out;
}

Result<Ordered> queue_upload(db::DbState& db, const UploadRequest& request, const StoredFile& file) {
  Ordered data;
  data["answerQuestionId"] = request.answer_question_id;
  data["assessmentId"] = request.assessment_id;
  data["contentType"] = request.content_type;
  data["fileName"] = request.file_name;
  data["questionId"] = request.question_id;
  auto queued = db::outbox::enqueue(db, "queue attachment_upload", request.attempt_id, "attachment_upload",
                                    base::json::dump(data), db::now_ms());
  if (!queued) return fail(queued.error());
  auto out = record(request, file);
  out["uploadStatus"] = "pending";
  return out;
}

}  // namespace

Result<Ordered> upload_attachment(db::DbState& db, service::Services& services, const UploadRequest& request) {
  const bool online = network::get_network_state().is_online;
  auto file = stored_file(db, request);
  if (!file) return fail(file.error());
  if (!online) return queue_upload(db, request, *file);

  // Below the attachments folder only and never through a link, as every other read of a stored file.
  auto bytes =
      base::confined::read(db.data_dir(), file->path, {db::attachments::kAttachmentDir}, base::ErrorText::Plain);
  if (!bytes) return fail("Read file", bytes.error());
  // Held until the upload is marked: a sign-out meanwhile stops it and waits, and its wipe comes after.
  auto session = auth::signed_in_request(services);
  if (!session) return fail("Get upload URL: not signed in");
  auto built = http::Client::build(kUploadTimeout);
  if (!built) return fail(built.error());
  auto client = built->stopping_on(session->lease.stop_token());
  auto target = request_upload_url(client, services.bases().exam, session->headers, request.attempt_id,
                                   request.content_type, request.file_name);
  if (!target) return fail(target.error());
  if (auto put = put_file(client, target->upload_url, request.content_type, std::move(*bytes), "S3 upload: ")) {
    if (put->status) db::attachments::mark_not_uploaded(db, request.question_id, request.attempt_id);
    return fail(put->text);
  }
  if (auto marked = db::attachments::mark_uploaded(db, request.question_id, request.attempt_id, db::now_ms()); !marked)
    return fail(marked.error());
  auto out = record(request, *file);
  out["fileUrl"] = target->file_url;
  out["storageKey"] = target->storage_key;
  out["uploadStatus"] = "uploaded";
  return out;
}

}  // namespace ovaro::sync::attachment
