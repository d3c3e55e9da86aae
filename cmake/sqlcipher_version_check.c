/* Configure-time check of the SQLCipher amalgamation (run by cmake/sqlcipher.cmake).
 * Prints "<cipher_version>|<cipher_provider>|<json_extract result>|<RETURNING result>" and exits 0, or prints the
 * failure and exits 1. A build without the codec answers PRAGMA cipher_version with no row, and a build without the
 * JSON functions fails to prepare json_extract: both show up here rather than in the first test. */
#include <stdio.h>
#include <string.h>

#include "sqlite3.h"

static int single_text(sqlite3 *db, const char *sql, char *out, size_t out_size) {
  sqlite3_stmt *stmt = NULL;
  out[0] = '\0';
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) != SQLITE_OK) {
    fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    return 0;
  }
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0) != NULL) {
    snprintf(out, out_size, "%s", (const char *)sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    return 0;
  }
  return 1;
}

int main(void) {
  sqlite3 *db = NULL;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    fprintf(stderr, "cannot open an in-memory database\n");
    return 1;
  }
  static const char key[] = "configure-check";
  if (sqlite3_key(db, key, (int)strlen(key)) != SQLITE_OK) {
    fprintf(stderr, "sqlite3_key failed: %s\n", sqlite3_errmsg(db));
    return 1;
  }

  /* UPSERT and RETURNING are why Debian's SQLCipher 3.4 is not used. */
  char version[128], provider[128], json[128], upsert[128], ignored[8];
  if (!single_text(db, "PRAGMA cipher_version", version, sizeof version) ||
      !single_text(db, "PRAGMA cipher_provider", provider, sizeof provider) ||
      !single_text(db, "SELECT json_extract('{\"a\":[1,2]}', '$.a[1]')", json, sizeof json) ||
      !single_text(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER)", ignored, sizeof ignored) ||
      !single_text(db, "INSERT INTO t(k, v) VALUES (1, 1) ON CONFLICT(k) DO UPDATE SET v = v + 1 RETURNING v", upsert,
                   sizeof upsert)) {
    sqlite3_close(db);
    return 1;
  }
  sqlite3_close(db);
  printf("%s|%s|%s|%s\n", version, provider, json, upsert);
  return 0;
}
