#pragma once
// The chunk upload's commands: flush_chunk_uploads and get_chunk_upload_status.
#include "app/dispatch.h"

namespace ovaro::app {

void bind_chunk_upload(Dispatcher& dispatcher);

}  // namespace ovaro::app
