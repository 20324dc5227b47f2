/*
 * Turns the rows of the tables listed in KINDS into JSON objects, fingerprints them, and writes
 * such objects back. Reading goes from select_rows through row_to_json to a canonical text, whose
 * hash stock_rows stores beside each row under a key of kind and id. Writing goes through
 * put_stock_row, which deletes, updates or inserts one row by its id. Equal content must give
 * equal text, so a change in the canonical form changes hashes and makes them incomparable with
 * earlier ones.
 */
#include "app/store/stock_sync.h"

#include <sqlite3.h>
#include <utf8.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <algorithm>

#include <fmt/format.h>

#include "app/store/roast_records.h"

namespace zuvod::stock_sync {

namespace {

// One value must have one spelling whatever its JSON type: integer 250 and float 250.0 both give
// 250, and a negative zero gives 0. Other numbers get the shortest fixed-notation digits that read
// back as the same double.
void canonical_number(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Below 1e15 the cast to int64 is well within range; larger values take the path below.
  if (std::fabs(d) < 1e15 && d == std::trunc(d)) {
    out += fmt::format("{}", static_cast<std::int64_t>(d));
    return;
  }
  // Fixed notation spells out all zeros, so the largest and smallest doubles need over 300
  // characters; 512 holds them.
  char buf[512];
  auto done = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, done.ptr);
}

void canonical_string(std::string_view s, std::string& out) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // Without the cast to unsigned, UTF-8 bytes from 0x80 up would be negative where char is
        // signed and be escaped as control characters. As it is, they are copied unchanged.
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
          out += c;
    }
  }
  out += '"';
}

// Recurses through arrays and objects and writes no white space. An object with b as [1.0, true]
// and a as null becomes {"a":null,"b":[1,true]}. Array order counts, the order in which object
// keys were added does not.
void canonical_into(const json::Value& v, std::string& out) {
  switch (v.type()) {
    case json::Value::value_t::null: out += "null"; return;
    case json::Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case json::Value::value_t::number_integer: canonical_number(static_cast<double>(v.get<std::int64_t>()), out); return;
    case json::Value::value_t::number_unsigned: canonical_number(static_cast<double>(v.get<std::uint64_t>()), out); return;
    case json::Value::value_t::number_float: canonical_number(v.get<double>(), out); return;
    case json::Value::value_t::string: canonical_string(v.get_ref<const std::string&>(), out); return;
    case json::Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!std::exchange(first, false)) out += ',';
        canonical_into(item, out);
      }
      out += ']';
      return;
    }
    case json::Value::value_t::object: {
      // json::Value keeps its keys in byte order already.
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!std::exchange(first, false)) out += ',';
        canonical_string(key, out);
        out += ':';
        canonical_into(item, out);
      }
      out += '}';
      return;
    }
    default: out += "null"; return;
  }
}

std::string utf8_text(const unsigned char* bytes, int size) {
  // The size is passed along because the bytes may contain a NUL, at which a plain C string would
  // end.
  std::string raw(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  if (utf8::is_valid(raw.begin(), raw.end())) return raw;
  // Broken sequences are replaced so that the JSON strings hold valid UTF-8. A row with such bytes
  // therefore doesn't read back byte for byte.
  return utf8::replace_invalid(raw);
}

// Reads the row the statement currently stands on, so it must run after a successful step and
// before the next one. The type is asked per value, since SQLite lets rows of one column differ in
// type.
json::Value row_to_json(sqlite3_stmt* st) {
  json::Value row = json::Value::object();
  const int n = sqlite3_column_count(st);
  for (int i = 0; i < n; ++i) {
    const std::string name = sqlite3_column_name(st, i);
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_INTEGER: row[name] = static_cast<std::int64_t>(sqlite3_column_int64(st, i)); break;
      case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(st, i);
        row[name] = std::isfinite(d) ? json::Value(d) : json::Value(nullptr);
        break;
      }
      case SQLITE_TEXT: row[name] = utf8_text(sqlite3_column_text(st, i), sqlite3_column_bytes(st, i)); break;
      case SQLITE_BLOB: {
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
        // SQLite returns a null pointer for an empty blob, which becomes an empty string here.
        row[name] = blob ? utf8_text(blob, sqlite3_column_bytes(st, i)) : std::string();
        break;
      }
      // A NULL column stays in the object as null, so it is part of the canonical text and of the
      // hash.
      default: row[name] = nullptr;
    }
  }
  return row;
}

AppResult<std::string_view> known_table(std::string_view kind) {
  auto table = table_of(kind);
  if (!table) return err_of(AppError::invalid(fmt::format("unknown kind {}", kind)));
  return *table;
}

// One statement parameter per column, in column order.
void bind_column_values(sqlite::Statement& st, const std::vector<std::string>& columns, const json::Value& data) {
  int i = 0;
  for (const auto& column : columns) {
    const json::Value& v = data.at(column);
    ++i;
    switch (v.type()) {
      case json::Value::value_t::null: st.bind(i, std::nullopt); break;
      case json::Value::value_t::boolean: st.bind(i, std::int64_t{v.get<bool>() ? 1 : 0}); break;
      case json::Value::value_t::number_integer: st.bind(i, v.get<std::int64_t>()); break;
      case json::Value::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        // SQLite integers are signed 64-bit. A larger unsigned value is bound as a double and may
        // lose its last digits.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          st.bind(i, static_cast<std::int64_t>(u));
        else
          st.bind(i, static_cast<double>(u));
        break;
      }
      case json::Value::value_t::number_float: st.bind(i, v.get<double>()); break;
      case json::Value::value_t::string: st.bind(i, v.get_ref<const std::string&>()); break;
      // Arrays and objects have no SQLite type and are stored as their JSON text.
      default: st.bind(i, v.dump()); break;
    }
  }
}

}  // namespace

std::optional<std::string_view> table_of(std::string_view kind) {
  for (const auto& k : KINDS)
    if (k.kind == kind) return k.table;
  return std::nullopt;
}

std::string canonical(const json::Value& value) {
  std::string out;
  canonical_into(value, out);
  return out;
}

// Hashes the canonical text and not the stored bytes, so column order and the integer or float
// form of a number make no difference.
std::uint64_t row_hash(const json::Value& row) { return roasts::fnv1a(canonical(row)); }

std::string change_key(std::string_view kind, std::string_view id) { return fmt::format("{}:{}", kind, id); }

AppResult<std::vector<json::Value>> select_rows(const Db& db, std::string_view table,
                                                const std::optional<std::string_view>& id) {
  // The table name comes from KINDS only, never from outside.
  auto st = TRY(db.prepare(id ? fmt::format("SELECT * FROM {} WHERE id=?1", table)
                              : fmt::format("SELECT * FROM {}", table)));
  if (id) st.bind(1, *id);
  std::vector<json::Value> rows;
  TRY(st.each_row([&]() -> AppStatus {
    // Copied out at once, because SQLite's column values last only until the next step.
    rows.push_back(row_to_json(st.handle()));
    return {};
  }));
  return rows;
}

AppResult<std::vector<std::string>> table_columns(const Db& db, std::string_view table) {
  auto st = TRY(db.prepare(fmt::format("SELECT name FROM pragma_table_info('{}')", table)));
  std::vector<std::string> names;
  TRY(st.each_row([&]() -> AppStatus {
    names.push_back(TRY(st.text(0)));
    return {};
  }));
  return names;
}

// Loads all the tables completely into memory, with the hash ready for comparison.
AppResult<std::map<std::string, LocalRow>> stock_rows(const Db& db) {
  std::map<std::string, LocalRow> out;
  for (const auto& k : KINDS) {
    auto rows = TRY(select_rows(db, k.table, std::nullopt));
    for (auto& row : rows) {
      auto id = row.find("id");
      // A row without a text id can't be given a key and is left out of the result.
      if (id == row.end() || !id->is_string()) continue;
      std::string id_text = id->get<std::string>();
      // Hash and key are worked out before the moves below empty `row` and `id_text`.
      const std::uint64_t hash = row_hash(row);
      std::string key = change_key(k.kind, id_text);
      out.emplace(std::move(key), LocalRow{std::string(k.kind), std::move(id_text), hash, std::move(row)});
    }
  }
  return out;
}

// An unknown kind is an error, while a missing row is a success without a value.
AppResult<std::optional<json::Value>> stock_row(const Db& db, std::string_view kind, std::string_view id) {
  const auto table = TRY(known_table(kind));
  auto rows = TRY(select_rows(db, table, id));
  if (rows.empty()) return std::optional<json::Value>{};
  return std::optional<json::Value>{std::move(rows.front())};
}

// No data means delete, and deleting an absent row changes nothing. Otherwise the object may name
// just some columns: an update leaves the others as they are, an insert gives them the table's
// defaults.
AppStatus put_stock_row(Db& db, std::string_view kind, std::string_view id, const std::optional<json::Value>& data) {
  const auto table = TRY(known_table(kind));
  if (!data) {
    auto st = TRY(db.prepare(fmt::format("DELETE FROM {} WHERE id=?1", table)));
    return st.bind(1, id).run();
  }
  if (!data->is_object()) return err_of(AppError::invalid("a row is an object"));
  auto own = data->find("id");
  // The id in the object must match the argument, or the lookup would test one row and the insert
  // create another.
  if (own == data->end() || !own->is_string() || own->get_ref<const std::string&>() != id)
    return err_of(AppError::invalid("a row carries its own id"));
  const auto known = TRY(table_columns(db, table));
  const std::set<std::string> known_set(known.begin(), known.end());
  std::vector<std::string> columns;  // json::Value keeps its keys in byte order
  for (const auto& [name, value] : data->items())
    if (known_set.count(name)) columns.push_back(name);
  // An upsert would check the new row's NOT NULL columns before it finds
  // the conflict, so an object naming only some columns could never update
  // an existing row: an existing row is updated, a missing one inserted.
  auto exists = TRY(db.prepare(fmt::format("SELECT 1 FROM {} WHERE id=?1", table)));
  const bool present = TRY(exists.bind(1, id).step());
  // Ends the SELECT before the same table is written.
  exists.reset();
  std::string names, marks, updates;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string quoted = "\"" + columns[i] + "\"";
    names += (i ? "," : "") + quoted;
    // The parameter number is the column's place in `columns`, in both statements. For grams, id,
    // note the update reads "grams"=?1,"note"=?3 with id=?2, so one binding pass serves either
    // form.
    marks += fmt::format("{}?{}", i ? "," : "", i + 1);
    if (columns[i] != "id") updates += fmt::format("{}{}=?{}", updates.empty() ? "" : ",", quoted, i + 1);
  }
  // With nothing but the id given there is nothing to set, and an UPDATE with an empty SET list
  // would be a syntax error.
  if (present && updates.empty()) return {};
  const std::string sql = present ? fmt::format("UPDATE {} SET {} WHERE id=?{}", table, updates,
                                                1 + std::distance(columns.begin(), std::find(columns.begin(), columns.end(), "id")))
                                  : fmt::format("INSERT INTO {} ({}) VALUES ({})", table, names, marks);
  auto st = TRY(db.prepare(sql));
  bind_column_values(st, columns, *data);
  return st.run();
}

}  // namespace zuvod::stock_sync
