#pragma once
// Course data of the exam API, served from the seeded store to the signed-in student: the changes feed
// the program polls (student-content), assessment history, courses, materials and their progress, grades
// and statistics, and the academic period. The inbox and comment routes are in inbox_routes.cpp, reactions in
// reaction_routes.cpp, the event stream in events_route.cpp.
#include "devservice/router.h"

namespace ovaro::devservice {

void add_content_routes(Router& router);
void add_inbox_routes(Router& router);
// Reactions on announcements, comments and messages (reaction_routes.cpp); added with the inbox routes.
void add_reaction_routes(Router& router);
void add_events_route(Router& router);

// A route answered under the store's lock.
Handler with_state(Checked<Reply> (*work)(Call& call, State& state));

// A JSON reply of seeded content, with "{{host}}" filled in with the service's address.
Reply content_reply(const Context& context, Json body, int status = 200);

}  // namespace ovaro::devservice
