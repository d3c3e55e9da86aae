/*
 * Binds the chunk upload's commands: a flush request passes the services and the database to the
 * upload code and returns through answer, while the status is a record that its own to_json
 * writes.
 */
#include "app/bind_chunk_upload.h"

#include "app/answer.h"
#include "chunk_upload/flush.h"

namespace ovaro::app {

void bind_chunk_upload(Dispatcher& d) {
  d.bind("flush_chunk_uploads", [](const Invocation& call) {
    return answer(chunk_upload::do_flush_chunk_uploads(call.state.services().get(), call.db(),
                                                       call.args.text("attemptId"), chunk_upload::kFlushLimit, true));
  });
  d.bind("get_chunk_upload_status", [](const Invocation& call) -> Result<base::json::Ordered> {
    auto status = chunk_upload::get_chunk_upload_status(call.db(), call.args.text("attemptId"));
    // to_json takes the record itself, so a failure has to leave first.
    if (!status) return fail(status.error());
    return chunk_upload::to_json(*status);
  });
}

}  // namespace ovaro::app
