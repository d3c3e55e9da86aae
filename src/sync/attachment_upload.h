#pragma once
// The command that brings one stored attachment to the service: while online, straight to a presigned
// object-store address; while offline, one queued item for the sync worker. A failed direct upload is
// reported, never queued.
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "service/services.h"

namespace ovaro::sync::attachment {

struct UploadRequest {
  std::string question_id, attempt_id, assessment_id, file_name, content_type;
  std::optional<std::string> answer_question_id;
};

// {"attachmentId","contentType","fileHash","fileName",["fileUrl",]["storageKey",]"uploadStatus"}.
Result<base::json::Ordered> upload_attachment(db::DbState& db, service::Services& services,
                                              const UploadRequest& request);

}  // namespace ovaro::sync::attachment
