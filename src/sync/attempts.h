#pragma once
// The items that concern the attempt itself at the exam API: its creation, its start, changed details
// and the answers the service has not got yet.
#include <string>
#include <string_view>

#include "sync/sender.h"

namespace ovaro::sync::attempts {

ItemOutcome sync_create_attempt(SendContext& context, const std::string& data);
ItemOutcome sync_start_attempt(SendContext& context, const std::string& data);
ItemOutcome sync_metadata(SendContext& context, const std::string& data);
ItemOutcome sync_answers(SendContext& context, const std::string& attempt_id);

// Raises the local submission count of the item's "assessment_id" to the reply's "submissions_count"
// (an integer, or a whole decimal number in text); anything unreadable changes nothing.
void reconcile_created(std::string_view reply, std::string_view data, db::DbState& db);

}  // namespace ovaro::sync::attempts
