#pragma once
// RFC 3339 time stamps in UTC and the wall clock in Unix milliseconds. The calendar arithmetic is done
// here rather than through timegm/strftime so that results never depend on the process's TZ or locale.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ovaro::base {

// "2026-12-13T14:10:38.123Z"
std::string format_rfc3339_millis_z(std::int64_t unix_ms);
// "2026-12-13T14:10:38+00:00"
std::string format_rfc3339_secs_offset(std::int64_t unix_secs);
// "2026-12-13T14:10:38.123456789+00:00"; `nanos` is the fraction of the second, 0..999'999'999.
std::string format_rfc3339_nanos_offset(std::int64_t unix_secs, std::uint32_t nanos);
std::string format_rfc3339_nanos_offset(std::chrono::system_clock::time_point when);
// The fraction as short as it can be among none, 3, 6 and 9 digits: "...:38+00:00", "...:38.120+00:00",
// "...:38.000123+00:00", "...:38.000000001+00:00".
std::string format_rfc3339_auto_offset(std::int64_t unix_secs, std::uint32_t nanos);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", 'T' and 'Z' in either case, a fraction of 1 to 9
// digits (cut to whole milliseconds). A leap second (:60) counts as the first second of the next minute.
// Errors: "premature end of input", "input contains invalid characters", "input is out of range",
// "trailing input".
Result<std::int64_t> parse_rfc3339(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS[.fraction]" without a zone, read as UTC; errors as parse_rfc3339's.
Result<std::int64_t> parse_utc_date_time(std::string_view text);

std::int64_t now_unix_ms();

}  // namespace ovaro::base
