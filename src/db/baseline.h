#pragma once
// Baseline photos: the photo the pages take before an exam, kept as "<attemptId>.jpg" under the data
// directory's "baseline_photos" folder and registered with its calibration text in `baseline_photos`.
// Its upload waits until the attempt's start is confirmed, when one "baseline_photo" item is queued.
// The photo is written and read without following a link: "path outside data directory".
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::baseline {

inline constexpr std::string_view kPhotoDir = "baseline_photos";

// Writes the decoded photo (replacing an older one) and its row. Errors: "invalid id: attemptId",
// "create baseline dir: ", "decode base64: ", "write baseline photo: ", "save_baseline_photo: " with the
// cause, or the poisoned-lock text; each step leaves what the earlier ones did.
Status save_baseline_photo(DbState& db, std::string_view attempt_id, std::string_view photo_base64,
                           std::string_view calibration_json);

// The stored calibration text, none without a photo. Reader connection.
// Errors: "get_baseline_calibration: <cause>", or the poisoned-lock text.
Result<std::optional<std::string>> get_baseline_calibration(DbState& db, std::string_view attempt_id);

// Queues the attempt's photo for upload: true when an item was queued, false when no photo waits.
// Errors: "read baseline photo <path>: <cause>", "enqueue_baseline_photo_upload: queue_baseline_photo_sync:
// <cause>", or the poisoned-lock text. Every call that finds a photo queues one more item.
Result<bool> enqueue_baseline_photo_upload(DbState& db, std::string_view attempt_id);

}  // namespace ovaro::db::baseline
