/* The floor of a one-shot command that reads a vault: a static C program that opens the
 * vault file with the same SQLite, in the same write-ahead-log mode, reads one key's public
 * key by id and closes it. No C++ runtime, no toolkit, no parser: what opening the store
 * costs by itself, next to minisign, which reads two small files.
 *
 *   tarnwell_store_floor <vault> <key id>
 *
 * Exit status 0 when the key's row was found. */
#include <sqlite3.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: tarnwell_store_floor <vault> <key id>\n", stderr);
    return 2;
  }
  sqlite3* db = NULL;
  sqlite3_stmt* row = NULL;
  int found = 0;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT public_key FROM key_records WHERE id = ?1", -1, &row, NULL) == SQLITE_OK &&
      sqlite3_bind_text(row, 1, argv[2], -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(row) == SQLITE_ROW) {
    found = sqlite3_column_bytes(row, 0) > 0;
  }
  sqlite3_finalize(row);
  sqlite3_close(db);
  return found ? 0 : 1;
}
