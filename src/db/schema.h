#pragma once
// The one definition of the local database's schema: creation of the 18 tables and their indexes, and
// the steps that bring a file written by an earlier release up to date. Runs at every handle opening,
// so every step is repeatable.
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "db/sqlite.h"

namespace ovaro::db {

// Fails only when the creation batch fails ("create_schema: <cause>"); later steps' failures are the
// expected ones (a column already added) and are ignored.
Status migrate_schema(sql::Connection& conn);

namespace migrate_schema_v1 {

bool table_exists(sql::Connection& conn, std::string_view table);
// How many columns form the table's primary key (0 when the table cannot be inspected).
std::int64_t pk_column_count(sql::Connection& conn, std::string_view table);

}  // namespace migrate_schema_v1
}  // namespace ovaro::db
