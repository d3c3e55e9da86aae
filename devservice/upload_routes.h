#pragma once
// Files: presigned upload addresses for answer attachments, the object store they point at (served on the
// same port under /objects/), and the rich-text assets read with the bearer token.
#include <string>

#include "devservice/router.h"

namespace ovaro::devservice {

void add_upload_routes(Router& router);

// The message a presigned PUT address signs: method, key, expiry and the content type it must carry.
// The folder of the object store a student's message attachments are uploaded to ("messages/<user>/").
std::string message_folder(std::string_view user_id);

std::string presign_message(const std::string& key, std::int64_t expires_secs, const std::string& content_type);

}  // namespace ovaro::devservice
