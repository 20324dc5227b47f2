// The store's schema and its set-up. Every step is idempotent, so the same
// set-up serves a fresh store, an old one and a restored backup.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "app/store/db.h"

namespace zuvod::schema {

// A trigger or view as the set-up makes it: `sql` is the text SQLite keeps
// for it in sqlite_master.
struct Object {
  std::string type, name, sql;
  auto operator<=>(const Object&) const = default;
};

// The triggers and views the set-up owns; no other may exist in the store.
std::vector<Object> owned_triggers();
std::vector<Object> owned_views();

// The tables the set-up creates, each with the columns of its CREATE
// statement (columns added later in the store's life are not among them).
struct Table {
  std::string name;
  std::vector<std::string> columns;
};
AppResult<std::vector<Table>> base_tables();

// True when the last whole set-up of this version ran to the end on this
// store and its triggers and views are exactly ours, names and texts.
AppResult<bool> is_current(Db& db);

// Nothing when the store is current, else set_up_fully. Opening a current
// store costs one look at the schema table.
AppStatus set_up(Db& db);

// Every trigger and view dropped (a restored file's could run anything on
// our writes, or stand where a table belongs), then tables, indexes, added
// columns, the triggers that keep each roast's fingerprint input (filled in
// where missing), legacy stock into lots, the six reporting views, and the
// version that marks the store current. Runs inside the caller's
// transaction when there is one.
AppStatus set_up_fully(Db& db);

// Every view dropped, then the six reporting views made anew.
AppStatus recreate_views(Db& db);
AppStatus drop_views(Db& db);

// Drops every trigger, ours included (set_up_fully makes ours again): one
// found in a restored file could run anything on our own writes.
AppStatus drop_triggers(Db& db);

// Drops the roasts' fingerprint inputs, so that set_up_fully writes them afresh
// from the roasts themselves rather than trusting a restored file's copy.
AppStatus drop_fingerprint_inputs(Db& db);

}  // namespace zuvod::schema
