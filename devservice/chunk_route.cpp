// The upload of one recording chunk: a multipart form with exactly one part, "file", holding the whole
// chunk, and the chunk's description signed into the X-Kivo-Payload header. The service checks that the
// description matches the bytes (digest, file name, content type) before it takes the chunk.
#include <cstdio>
#include <set>

#include "base/digest.h"
#include "base/time.h"
#include "devservice/proctoring_routes.h"

namespace ovaro::devservice {
namespace {

const std::set<std::string> kChunkTypes = {"screen", "camera", "audio", "video"};

std::unexpected<Refusal> bad_chunk(std::string message, std::string code = "INVALID_CHUNK") {
  return refuse(400, std::move(message), std::move(code));
}

bool looks_like_mp4(const std::string& bytes) { return bytes.size() >= 8 && bytes.compare(4, 4, "ftyp") == 0; }

// The file name and part content type a chunk of this type, index and content is sent with.
std::pair<std::string, std::string> expected_part(const std::string& type, std::int64_t index,
                                                  const std::string& bytes) {
  char digits[24];
  std::snprintf(digits, sizeof(digits), "%06lld", static_cast<long long>(index));
  std::string number = digits;
  if (type == "screen") return {"screen-" + number + ".mp4", "video/mp4"};
  if (type == "audio") return {"audio-chunk-" + number + ".webm", "audio/webm"};
  if (looks_like_mp4(bytes)) return {"video-chunk-" + number + ".mp4", "video/mp4"};
  return {"video-chunk-" + number + ".webm", "video/webm"};
}

Checked<Reply> upload_chunk(Call& call) {
  const auto& request = call.request;
  if (!request.is_multipart_form_data()) return bad_chunk("The chunk must be sent as multipart/form-data");
  if (request.files.size() != 1 || !request.has_file("file")) {
    return bad_chunk("The form must hold exactly one part, named \"file\"");
  }
  if (!request.has_header("X-Kivo-Payload"))
    return refuse(400, "The X-Kivo-Payload header is required", "INVALID_TOKEN");
  auto claims = desktop_claims(call, request.get_header_value("X-Kivo-Payload"));
  if (!claims) return std::unexpected(claims.error());

  auto attempt = claims->value("attemptId", Json());
  if (!attempt.is_string() || attempt.get<std::string>().empty())
    return bad_chunk("attemptId is required", "INVALID_TOKEN");
  if (claims->value("sessionId", Json()) != attempt)
    return bad_chunk("sessionId must be the attempt id", "INVALID_TOKEN");
  auto index = base::json::read_i64(claims->value("chunkIndex", Json()));
  if (!index || *index < 0) return bad_chunk("chunkIndex must be a non-negative integer", "INVALID_TOKEN");
  auto type = claims->value("type", Json());
  if (!type.is_string() || !kChunkTypes.contains(type.get<std::string>()))
    return bad_chunk("Unknown chunk type", "INVALID_TOKEN");
  auto manifest_id = claims->value("manifestId", Json());
  auto manifest = claims->value("manifestToken", Json());
  if (!manifest.is_null() && (!manifest_id.is_string() || manifest != manifest_token(call.context, manifest_id))) {
    return refuse(400, "Invalid manifest token", "INVALID_MANIFEST");
  }

  const auto part = request.get_file_value("file");
  if (part.content.empty()) return bad_chunk("The chunk file is empty");
  auto digest = base::sha256_hex(part.content);
  if (claims->value("sha256", Json()) != digest) return bad_chunk("sha256 does not match the file", "DIGEST_MISMATCH");
  auto [file_name, content_type] = expected_part(type, *index, part.content);
  if (part.filename != file_name || part.content_type != content_type) {
    return bad_chunk("Expected the part " + file_name + " (" + content_type + ")", "INVALID_FILE_NAME");
  }

  // The bytes are kept as the uploader's object: the program gives its copy back once the service has the
  // whole recording, and tests read the pieces from here.
  const std::string key =
      "recordings/" + attempt.get<std::string>() + "/" + type.get<std::string>() + "/" + std::to_string(*index);
  ChunkRecord record{attempt,
                     type,
                     *index,
                     part.filename,
                     part.content_type,
                     digest,
                     part.content.size(),
                     manifest_id,
                     base::now_unix_ms(),
                     key};
  call.context.store.with([&](State& state) {
    state.objects[key] = {part.content_type, part.content, call.user_id, record.received_ms};
    // A chunk sent again (after the session's end named it missing) replaces the earlier copy.
    std::erase_if(state.chunks, [&](const ChunkRecord& chunk) {
      return chunk.session_id == record.session_id && chunk.type == record.type && chunk.index == record.index;
    });
    state.chunks.push_back(record);
  });
  return json_reply({{"received", true}, {"chunkIndex", *index}, {"type", type}, {"sha256", digest}}, 201);
}

}  // namespace

void add_chunk_route(Router& router) {
  router.post("/api/proctoring/desktop/recordings/chunk", Access::Bearer, upload_chunk);
}

}  // namespace ovaro::devservice
