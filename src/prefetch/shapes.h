#pragma once
// Whether the pages can read a record the prefetch is about to store. A re-read in the background
// replaces what a page shows, possibly in the middle of an exam: a reply whose types the pages cannot
// read (questions as text, a duration that is not a number, a list that is not a list) must not take
// the place of a good copy. Only such faults are refused; members the pages do not read may hold
// anything, and a missing or null member is left to the pages' own defaults.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace ovaro::prefetch::shapes {

// What makes a record unreadable, worded for a log line; none when the pages can read it.
using Fault = std::optional<std::string>;
using Check = Fault (*)(const base::json::Json&);

// An assessment document as the exam pages and the attempt details read it: "questions" a list of
// objects with text ids, "duration" and "rules_display_interval_seconds" numbers, the dates texts or
// numbers, "proctoring_settings" an object or its JSON text, the names the pages show texts.
Fault assessment(const base::json::Json& document);

// The assessments of a reply that are to be stored, in their order, and how many were left out.
struct Assessments {
  std::vector<base::json::Json> documents;
  std::size_t skipped = 0;
};

// Leaves an item out with the line "[Prefetch] Skipped assessment {id}: {cause}".
void skip(Assessments& into, const base::json::Json& item, std::string_view cause);
// Keeps `document` when the pages can read it; leaves it out (as `skip` does) otherwise.
void add_readable(Assessments& into, base::json::Json document);

// The check of the reply kept under a data-cache key of the refresh (a course's or a grade's part
// included); none for a key the refresh does not write.
Check for_cache_key(std::string_view key);

}  // namespace ovaro::prefetch::shapes
