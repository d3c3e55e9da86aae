#include "devservice/upload_routes.h"

#include <cctype>

#include "base/digest.h"
#include "base/ids.h"
#include "base/time.h"
#include "devservice/exam_routes.h"

namespace ovaro::devservice {
namespace {

constexpr std::int64_t kPresignTtlSecs = 900;
constexpr std::string_view kAttemptsPrefix = "attempts/";
constexpr std::string_view kMessagesPrefix = "messages/";

// Keys hold only characters that need no encoding in a URL path.
std::string safe_key_part(std::string_view text) {
  std::string part;
  for (unsigned char c : text) part += std::isalnum(c) || c == '.' || c == '-' || c == '_' ? char(c) : '_';
  return part.empty() ? "file" : part;
}

// Object-store errors are XML documents with a code and a message.
Reply storage_error(int status, std::string_view code, std::string_view message) {
  return bytes_reply(status,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + std::string(code) +
                         "</Code><Message>" + std::string(message) + "</Message></Error>",
                     "application/xml");
}

// The file an upload-URL request names: its content type and file name, both required.
Checked<std::pair<std::string, std::string>> upload_request(const Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto content_type = body->value("content_type", Json());
  auto file_name = body->value("file_name", Json());
  if (!content_type.is_string() || content_type.get<std::string>().empty() || !file_name.is_string() ||
      file_name.get<std::string>().empty()) {
    return refuse(400, "content_type and file_name are required", "INVALID_BODY");
  }
  return std::pair{content_type.get<std::string>(), file_name.get<std::string>()};
}

// A signed address for one PUT of a new object under `folder`.
Reply presigned(const Call& call, const std::string& folder, const std::string& content_type,
                const std::string& file_name) {
  auto key = folder + base::uuid_v4() + "-" + safe_key_part(file_name);
  auto expires = base::now_unix_ms() / 1000 + kPresignTtlSecs;
  auto signature = tag_hex(call.context.service_key, presign_message(key, expires, content_type));
  auto object_url = call.context.base_url + "/objects/" + key;
  return json_reply({{"upload_url", object_url + "?expires=" + std::to_string(expires) + "&sig=" + signature},
                     {"file_url", object_url},
                     {"storage_key", key},
                     {"expires_in", kPresignTtlSecs}});
}

Checked<Reply> upload_url(Call& call) {
  auto file = upload_request(call);
  if (!file) return std::unexpected(file.error());
  auto attempt_id = call.param(1);
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto attempt = own_attempt(state, attempt_id, call.user_id);
    if (!attempt) return std::unexpected(attempt.error());
    if ((*attempt)->status == "submitted") return refuse(409, "Attempt already submitted", "ALREADY_SUBMITTED");
    return presigned(call, std::string(kAttemptsPrefix) + safe_key_part(attempt_id) + "/", file->first, file->second);
  });
}

// A message attachment is kept under the sender's own folder.
Checked<Reply> message_upload_url(Call& call) {
  auto file = upload_request(call);
  if (!file) return std::unexpected(file.error());
  return presigned(call, message_folder(call.user_id), file->first, file->second);
}

// Who may read an uploaded object: the student of the attempt ("attempts/<attempt>/<file>") or the
// sender of the message ("messages/<user>/<file>"). One that cannot be told keeps an owner no student matches.
std::string owner_of(const State& state, const std::string& key) {
  auto folder_after = [&](std::string_view prefix) {
    return key.substr(prefix.size(), key.find('/', prefix.size()) - prefix.size());
  };
  if (key.starts_with(kAttemptsPrefix)) {
    auto it = state.attempts.find(folder_after(kAttemptsPrefix));
    return it != state.attempts.end() ? it->second.user_id : "?";
  }
  if (key.starts_with(kMessagesPrefix)) return folder_after(kMessagesPrefix);
  return "?";
}

// The presigned PUT: no Authorization (the signature in the address is the credential), the content type
// the address was made for, and an address that has not expired.
Checked<Reply> put_object(Call& call) {
  const auto& request = call.request;
  auto key = call.param(1);
  if (request.has_header("Authorization")) {
    return storage_error(400, "InvalidArgument",
                         "Only one auth mechanism allowed: the signed address, not an Authorization header");
  }
  if (!request.has_param("expires") || !request.has_param("sig")) {
    return storage_error(403, "AccessDenied", "The address is not signed");
  }
  std::int64_t expires = 0;
  try {
    expires = std::stoll(request.get_param_value("expires"));
  } catch (const std::exception&) {
    return storage_error(403, "AccessDenied", "The address is not signed");
  }
  auto content_type = request.get_header_value("Content-Type");
  if (!tag_matches(call.context.service_key, presign_message(key, expires, content_type),
                   request.get_param_value("sig"))) {
    return storage_error(403, "SignatureDoesNotMatch", "The signature does not match this key and content type");
  }
  if (expires <= base::now_unix_ms() / 1000) return storage_error(403, "AccessDenied", "Request has expired");
  call.context.store.with([&](State& state) {
    // An upload is never public.
    state.objects[key] = {content_type, request.body, owner_of(state, key), base::now_unix_ms()};
  });
  auto reply = bytes_reply(200, "", "application/octet-stream");
  reply.headers.emplace_back("ETag", "\"" + base::sha256_hex(request.body).substr(0, 32) + "\"");
  return reply;
}

// Seeded files (course materials) are public; uploaded attachments are not readable by address.
Checked<Reply> get_object(Call& call) {
  auto key = call.param(1);
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto it = state.objects.find(key);
    if (it == state.objects.end()) return storage_error(404, "NoSuchKey", "The specified key does not exist.");
    if (!it->second.owner.empty()) return storage_error(403, "AccessDenied", "Access Denied");
    return bytes_reply(200, it->second.bytes, it->second.content_type);
  });
}

Checked<Reply> rich_text(Call& call) {
  auto key = call.request.get_param_value("key");
  if (key.empty()) return refuse(400, "The key query parameter is required", "INVALID_QUERY");
  return call.context.store.with([&](State& state) -> Checked<Reply> {
    auto it = state.objects.find(key);
    if (it == state.objects.end() || (!it->second.owner.empty() && it->second.owner != call.user_id)) {
      return refuse(404, "Asset not found", "NOT_FOUND");
    }
    return bytes_reply(200, it->second.bytes, it->second.content_type);
  });
}

}  // namespace

std::string message_folder(std::string_view user_id) {
  return std::string(kMessagesPrefix) + safe_key_part(user_id) + "/";
}

std::string presign_message(const std::string& key, std::int64_t expires_secs, const std::string& content_type) {
  return "PUT\n" + key + "\n" + std::to_string(expires_secs) + "\n" + content_type;
}

void add_upload_routes(Router& router) {
  router.post("/api/assessment-attempt-answers/([^/]+)/resources/upload-url", Access::Bearer, upload_url);
  router.post("/api/messages/attachments/upload-url", Access::Bearer, message_upload_url);
  router.put("/objects/(.+)", Access::Public, put_object);
  router.get("/objects/(.+)", Access::Public, get_object);
  router.get("/api/uploads/rich-text", Access::Bearer, rich_text);
}

}  // namespace ovaro::devservice
