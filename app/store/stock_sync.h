// The store side of the stock exchange with the account service: the five
// stock tables as record kinds, whole rows as JSON objects with a change
// hash over their canonical text, and reading and writing one row by kind
// and id. Columns are read from the schema at run time, so a column a later
// migration adds travels without a change here.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/store/db.h"
#include "core/json.h"

namespace zuvod::stock_sync {

struct Kind {
  std::string_view kind;
  std::string_view table;
};
// In the order rows are read and changes are pushed.
inline constexpr std::array<Kind, 5> KINDS{{
    {"bean", "beans"},
    {"lot", "lots"},
    {"move", "stock_moves"},
    {"roasted_lot", "roasted_lots"},
    {"roasted_move", "roasted_moves"},
}};

std::optional<std::string_view> table_of(std::string_view kind);

// The text the change hash is taken over: no white space, object keys in
// byte order, numbers as 64-bit floats (integral ones below 1e15 without a
// point, others as the shortest round-tripping digits, never an exponent).
std::string canonical(const json::Value& value);
std::uint64_t row_hash(const json::Value& row);

struct LocalRow {
  std::string kind;
  std::string id;
  std::uint64_t hash = 0;
  json::Value data;  // the whole row
};

// "kind:id".
std::string change_key(std::string_view kind, std::string_view id);

// Every row of the five tables with a text id, by change key.
AppResult<std::map<std::string, LocalRow>> stock_rows(const Db& db);
// One row, none when there is no row with that id.
AppResult<std::optional<json::Value>> stock_row(const Db& db, std::string_view kind, std::string_view id);
// Writes the columns the object names (an upsert), or deletes the row for none.
AppStatus put_stock_row(Db& db, std::string_view kind, std::string_view id, const std::optional<json::Value>& data);

// Supporting steps.
AppResult<std::vector<json::Value>> select_rows(const Db& db, std::string_view table,
                                                const std::optional<std::string_view>& id);
AppResult<std::vector<std::string>> table_columns(const Db& db, std::string_view table);

}  // namespace zuvod::stock_sync
