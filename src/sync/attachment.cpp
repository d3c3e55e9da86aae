/*
 * Uploads one saved attachment and notes the result in the local database. The item's JSON names
 * the file, the exam API hands out an upload address for it, the bytes go there in a PUT, and only
 * then are the attachment's row and the answer it belongs to updated. Each step needs the one
 * before, so the first failure ends the item with its text, and a failure up to the PUT leaves the
 * database as it was.
 */
#include "sync/attachment.h"

#include "base/confined.h"
#include "base/file.h"
#include "base/log.h"
#include "db/answers.h"
#include "db/attachments.h"
#include "db/statements.h"

namespace ovaro::sync::attachment {
namespace {

using base::json::Json;
using base::json::member;
using base::json::text_of;

using db::attachments::StoredFile;

// Two layers are unwrapped: a lookup that failed keeps its own error text, while a lookup that
// found no row fails with kNoRows as its cause.
Result<StoredFile> find_attachment(db::DbState& db, const std::string& question_id, const std::string& attempt_id) {
  auto file = db::attachments::stored_file(db, question_id, attempt_id);
  if (!file) return fail("Attachment not found for sync: " + file.error());
  if (!*file) return fail("Attachment not found for sync", db::kNoRows);
  return std::move(**file);
}

// Runs after the PUT has succeeded, so the writer connection is not held during network calls.
Status record_upload(db::DbState& db, const Json& data, const std::string& question_id, const std::string& attempt_id,
                     const StoredFile& file, const UploadTarget& target) {
  auto conn = db.writer();
  if (!conn) return fail(conn.error());
  auto marked = db::attachments::mark_uploaded(**conn, question_id, attempt_id, db::now_ms());
  if (!marked) return fail("Mark attachment uploaded", marked.error());
  // With answerQuestionId the file is one entry in the file list of that other question's answer,
  // found by its hash; the attachment row itself stays under questionId. Without it, the URL goes
  // straight to the answer of questionId.
  if (auto answer_question = text_of(member(data, "answerQuestionId")))
    return patch_file_entry(**conn, *answer_question, attempt_id, file.hash, target.storage_key, target.file_url);
  auto patched = db::answers::set_answer_url(**conn, question_id, attempt_id, target.file_url);
  if (!patched) return fail("Patch answer URL", patched.error());
  return {};
}

// A missing key and an empty one both count as not uploaded yet.
bool has_key(const Json& entry) {
  auto key = text_of(member(entry, "storageKey"));
  return key && !key->empty();
}

}  // namespace

Result<UploadTarget> request_upload_url(http::Client& client, const std::string& exam_api_base,
                                        const http::HeaderMap& headers, const std::string& attempt_id,
                                        const std::string& content_type, const std::string& file_name) {
  http::Request request{
      .method = http::Method::Post,
      .url = http::url(exam_api_base, {"assessment-attempt-answers", attempt_id, "resources", "upload-url"}),
      .headers = {{"Content-Type", "application/json"}},
      .body = base::json::dump(Json{{"content_type", content_type}, {"file_name", file_name}})};
  // The caller's headers are added after Content-Type and do not replace it.
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  auto response = client.send(request);
  if (!response) return fail("Get upload URL: " + response.error());
  if (response->status < 200 || response->status > 299)
    return fail("Get upload URL failed (HTTP " + std::to_string(response->status) + "): " + response->body);
  auto reply = base::json::parse_received(response->body);
  if (!reply) return fail(reply.error());
  auto upload_url = text_of(member(*reply, "upload_url"));
  if (!upload_url) return fail(std::string("Missing upload_url in response"));
  // The address comes from the service: another protocol could reach a local file or another server.
  if (auto address = http::check_web_address(*upload_url); !address)
    return fail("Get upload URL: upload_url: " + address.error());
  // Only upload_url is required. A missing file_url or storage_key becomes an empty string, which
  // patch_file_entry reads as no URL to set and as a file still without its key.
  return UploadTarget{*upload_url, text_of(member(*reply, "file_url")).value_or(""),
                      text_of(member(*reply, "storage_key")).value_or("")};
}

// Returns nullopt on success. A failure carries the HTTP status only when a reply came, so a
// caller can tell a refusal from no reply; no_reply_prefix goes before the latter's text alone.
// The API's own headers are not sent to this address.
std::optional<PutFailure> put_file(http::Client& client, const std::string& url, const std::string& content_type,
                                   std::string bytes, std::string_view no_reply_prefix) {
  auto response = client.send(
      {.method = http::Method::Put, .url = url, .headers = {{"Content-Type", content_type}}, .body = std::move(bytes)});
  if (!response) return PutFailure{std::string(no_reply_prefix) + response.error(), std::nullopt};
  if (response->status < 200 || response->status > 299)
    return PutFailure{"S3 upload failed with HTTP " + std::to_string(response->status), response->status};
  return std::nullopt;
}

// The three fields are checked and the file is read before the first request, so an incomplete
// item or an unreadable file never asks the service for an upload address.
ItemOutcome sync_attachment(SendContext& context, const std::string& data, const std::string& attempt_id) {
  auto parsed = base::json::parse(data);
  if (!parsed) return outcome::Failed{parsed.error()};
  auto question_id = text_of(member(*parsed, "questionId"));
  if (!question_id) return outcome::Failed{"missing questionId"};
  auto file_name = text_of(member(*parsed, "fileName"));
  if (!file_name) return outcome::Failed{"missing fileName"};
  auto content_type = text_of(member(*parsed, "contentType"));
  if (!content_type) return outcome::Failed{"missing contentType"};

  auto file = find_attachment(context.db, *question_id, attempt_id);
  if (!file) return outcome::Failed{file.error()};
  // The stored path is read only below the data directory's attachments folder, never through a link
  // planted since the file was saved.
  auto bytes = base::confined::read(context.db.data_dir(), file->path, {db::attachments::kAttachmentDir},
                                    base::ErrorText::Plain);
  if (!bytes) return outcome::Failed{"Read attachment file: " + bytes.error()};
  auto target = request_upload_url(context.client, context.config.exam_api_base, context.headers, attempt_id,
                                   *content_type, *file_name);
  if (!target) return outcome::Failed{target.error()};
  // The content type is the one named when the address was requested; keep the two the same, as a
  // signed upload address can be bound to it.
  if (auto put = put_file(context.client, target->upload_url, *content_type, std::move(*bytes), "S3 PUT: "))
    return outcome::Failed{put->text};
  if (auto recorded = record_upload(context.db, *parsed, *question_id, attempt_id, *file, *target); !recorded)
    return outcome::Failed{recorded.error()};
  base::log_line("SyncEngine", "Attachment " + *question_id + " uploaded to S3 and answer patched");
  return outcome::Done{};
}

// Rewrites the stored answer only if an entry of student_answer.metadata.files has this hash. A
// document of another shape, or without such an entry, is left untouched and counts as success;
// one that does not parse is an error.
Status patch_file_entry(db::sql::Connection& conn, std::string_view question_id, std::string_view attempt_id,
                        std::string_view file_hash, std::string_view storage_key, std::string_view file_url) {
  auto stored = db::answers::document_text(conn, question_id, attempt_id);
  if (!stored || !*stored) return {};
  auto answer = base::json::parse(**stored);
  if (!answer) return fail(answer.error());
  if (file_hash.empty() || !answer->is_object()) return {};
  // From here on student_answer, metadata and files point into answer, so the edits below end up
  // in the document written back at the end.
  Json* student_answer = answer->contains("student_answer") ? &(*answer)["student_answer"] : nullptr;
  if (!student_answer || !student_answer->is_object() || !student_answer->contains("metadata")) return {};
  Json& metadata = (*student_answer)["metadata"];
  if (!metadata.is_object() || !metadata.contains("files")) return {};
  Json& files = metadata["files"];
  if (!files.is_array() || files.empty()) return {};

  bool matched = false;
  // No break after a match: the same file attached twice has two entries with one hash, and both
  // get the key.
  for (auto& entry : files) {
    if (text_of(member(entry, "hash")) != file_hash) continue;
    entry["storageKey"] = storage_key;
    matched = true;
  }
  if (!matched) return {};
  // With two files, the first upload leaves the status alone because the other entry has no key;
  // the second upload sets it.
  if (std::ranges::all_of(files, has_key)) metadata["uploadStatus"] = "uploaded";
  // A URL already there is kept, so among several files the first to bring one decides it.
  auto url = text_of(member(*student_answer, "url"));
  if (!file_url.empty() && (!url || url->empty())) (*student_answer)["url"] = file_url;

  auto written = db::answers::replace_document(conn, question_id, attempt_id, base::json::dump(*answer));
  if (!written) return fail("Patch answer files", written.error());
  return {};
}

}  // namespace ovaro::sync::attachment
