#pragma once
// Work written for the senders: after a commit that wrote to the outbox or to the recording pieces, on any
// watched connection of this process, every subscribed signal gets a wake-up. A sender with nothing left to
// send sleeps on it with no time set, where it would otherwise look again every few seconds.
#include "base/pause.h"
#include "db/handle.h"
#include "db/sqlite.h"

namespace ovaro::db::work_written {

// The wake-ups after such commits.
base::WakeFanout& fanout();

// Watches the commits of `conn` from now on. The wake-up comes once the commit is in the write-ahead log, so
// that a sender woken by it reads the rows on a connection of its own; a connection that is not in that mode
// cannot tell it, and from then on watched() is false.
void watch(sql::Connection& conn);

// Whether every connection watched so far tells of its commits: a sender sleeps with no time set only then.
bool watched();

// Whether a sender may sleep until work is written: every connection tells of its commits, and `any_work`, read
// on the reader of `db`, says there is none. Work that cannot be looked for is not known to be none.
bool nothing_to_do(DbState& db, Result<bool> (*any_work)(sql::Connection&));

}  // namespace ovaro::db::work_written
