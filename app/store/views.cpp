// The six read-only reporting views. The advisor's AI-written questions may
// read only objects named v_…, so these names, columns and their order are an
// interface: the advisor's prompt lists them column by column.
#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "app/store/db.h"
#include "app/store/schema.h"
#include "app/store/columns.h"

namespace zuvod {

namespace {

// Each text is exactly what SQLite keeps for the view, so the set-up can
// tell a store whose views are ours from one that needs them made again.
constexpr std::array<std::string_view, 6> kViews{{
    R"sql(CREATE VIEW v_beans AS
SELECT b.id AS bean_id,
       b.name AS name,
       json_extract(info,'$.origin') AS origin,
       json_extract(info,'$.process') AS process,
       json_extract(info,'$.variety') AS variety,
       b.archived AS archived,
       b.low_stock_g AS low_stock_g,
       b.roasted_min_g AS roasted_keep_g,
       b.rest_days AS rest_days,
       b.peak_days AS peak_days,
       b.roast_use AS brew,
       b.created_at AS created_at
FROM beans b)sql",
    R"sql(CREATE VIEW v_lots AS
SELECT l.id AS lot_id,
       l.bean_id AS bean_id,
       b.name AS bean,
       l.label AS label,
       l.supplier AS supplier,
       l.received_on AS received_on,
       l.price_per_kg AS price_per_kg,
       l.extra_cost AS extra_cost,
       CASE WHEN l.price_per_kg IS NULL THEN NULL
            ELSE round(l.price_per_kg
                       + CASE WHEN COALESCE(m.received, 0) > 0
                              THEN COALESCE(l.extra_cost, 0) / (m.received / 1000.0)
                              ELSE 0 END, 2)
       END AS landed_per_kg,
       l.moisture AS moisture,
       l.density AS density,
       round(COALESCE(m.received, 0), 1) AS received_g,
       round(COALESCE(m.total, 0), 1) AS left_g,
       CAST(julianday('now','localtime') - julianday(l.received_on) AS INTEGER) AS age_days,
       l.closed_at IS NOT NULL AS closed
FROM lots l
LEFT JOIN beans b ON b.id = l.bean_id
LEFT JOIN (SELECT lot_id,
                  SUM(CASE WHEN kind IN ('receive','opening') AND undone = 0 THEN grams ELSE 0 END) AS received,
                  SUM(grams) AS total
           FROM stock_moves GROUP BY lot_id) m ON m.lot_id = l.id)sql",
    R"sql(CREATE VIEW v_green_moves AS
SELECT s.id AS move_id,
       s.bean_id AS bean_id,
       b.name AS bean,
       s.lot_id AS lot_id,
       l.label AS lot,
       date(s.created_at,'localtime') AS day,
       s.created_at AS created_at,
       s.kind AS kind,
       s.grams AS grams,
       s.roast_id AS roast_id,
       s.note AS note
FROM stock_moves s
LEFT JOIN beans b ON b.id = s.bean_id
LEFT JOIN lots l ON l.id = s.lot_id
WHERE s.undone = 0 AND s.kind <> 'undo')sql",
    R"sql(CREATE VIEW v_roasted_lots AS
SELECT r.id AS batch_id,
       r.bean_id AS bean_id,
       b.name AS bean,
       r.roast_id AS roast_id,
       date(r.roasted_at,'localtime') AS roasted_on,
       r.green_g AS green_g,
       round(COALESCE(m.roasted, 0), 1) AS roasted_g,
       round(COALESCE(m.total, 0), 1) AS left_g
FROM roasted_lots r
LEFT JOIN beans b ON b.id = r.bean_id
LEFT JOIN (SELECT lot_id,
                  SUM(CASE WHEN kind IN ('roast','reweigh') AND undone = 0 THEN grams ELSE 0 END) AS roasted,
                  SUM(grams) AS total
           FROM roasted_moves GROUP BY lot_id) m ON m.lot_id = r.id)sql",
    R"sql(CREATE VIEW v_roasted_moves AS
SELECT m.id AS move_id,
       m.bean_id AS bean_id,
       b.name AS bean,
       m.lot_id AS batch_id,
       date(m.created_at,'localtime') AS day,
       m.created_at AS created_at,
       m.kind AS kind,
       m.reason AS reason,
       m.grams AS grams,
       m.note AS note
FROM roasted_moves m
LEFT JOIN beans b ON b.id = m.bean_id
WHERE m.undone = 0 AND m.kind <> 'undo')sql",
    R"sql(CREATE VIEW v_roasts AS
SELECT r.id AS roast_id,
       r.number AS number,
       r.bean_id AS bean_id,
       COALESCE(b.name, json_extract(r.source,'$.label')) AS bean,
       date(r.created_at,'localtime') AS day,
       r.created_at AS created_at,
       r.source IS NOT NULL AS imported,
       r.device AS device,
       r.batch_g AS green_g,
       json_extract(r.outcome,'$.roasted_g') AS roasted_g,
       CASE WHEN r.batch_g > 0 AND json_extract(r.outcome,'$.roasted_g') > 0
            THEN round(100.0 * (r.batch_g - json_extract(r.outcome,'$.roasted_g')) / r.batch_g, 1)
       END AS loss_pct,
       json_extract(r.outcome,'$.color_whole') AS agtron_whole,
       json_extract(r.outcome,'$.color_ground') AS agtron_ground,
       json_extract(r.cupping,'$.overall') AS score,
       json_extract(r.summary,'$.total_time') AS total_s,
       json_extract(r.summary,'$.charge_bt') AS charge_bt,
       json_extract(r.summary,'$.yellow.t') AS yellow_s,
       json_extract(r.summary,'$.first_crack.t') AS fc_s,
       json_extract(r.summary,'$.first_crack.bt') AS fc_bt,
       json_extract(r.summary,'$.drop.bt') AS drop_bt,
       json_extract(r.summary,'$.dev_time') AS dev_s,
       json_extract(r.summary,'$.dtr') AS dtr,
       COALESCE(json_extract(r.summary,'$.interrupted'), 0) AS interrupted,
       c.green_cost AS green_cost,
       CASE WHEN c.green_cost IS NOT NULL AND json_extract(r.outcome,'$.roasted_g') > 0
            THEN round(c.green_cost / (json_extract(r.outcome,'$.roasted_g') / 1000.0), 2)
       END AS cost_per_roasted_kg
FROM roasts r
LEFT JOIN beans b ON b.id = r.bean_id
LEFT JOIN (SELECT s.roast_id AS roast_id,
                  CASE WHEN COUNT(*) = COUNT(v.landed_per_kg)
                       THEN round(SUM(-s.grams / 1000.0 * v.landed_per_kg), 2)
                  END AS green_cost
           FROM stock_moves s
           LEFT JOIN v_lots v ON v.lot_id = s.lot_id
           WHERE s.kind = 'roast' AND s.undone = 0 AND s.roast_id IS NOT NULL
           GROUP BY s.roast_id) c ON c.roast_id = r.id)sql",
}};

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Names of the schema objects of one type whose names pass `filter` (SQL).
AppResult<std::vector<std::string>> object_names(const Db& db, std::string_view type, std::string_view filter) {
  auto st = TRY(db.prepare(fmt::format("SELECT name FROM sqlite_master WHERE type=?1 AND ({})", filter)));
  st.bind(1, type);
  return db::read_rows(st, [](const sqlite::Statement& row) { return row.text(0); });
}

AppStatus drop_all(Db& db, std::string_view what, const std::vector<std::string>& names) {
  for (const auto& name : names)
    TRY(db.exec(fmt::format("DROP {} IF EXISTS {}", what, quote_identifier(name))));
  return {};
}

}  // namespace

std::vector<schema::Object> schema::owned_views() {
  std::vector<Object> views;
  for (std::string_view sql : kViews) {
    // "CREATE VIEW name AS": the name is the third word.
    const auto from = sql.find(' ', sql.find(' ') + 1) + 1;
    views.push_back({"view", std::string(sql.substr(from, sql.find(' ', from) - from)), std::string(sql)});
  }
  return views;
}

AppStatus schema::drop_views(Db& db) {
  // Only the six views below may exist: a view brought in by a restored
  // file could be read by the advisor's questions and reach any table, and
  // one named like a table would stand where the set-up makes that table.
  auto views = TRY(object_names(db, "view", "1"));
  return drop_all(db, "VIEW", views);
}

AppStatus schema::recreate_views(Db& db) {
  TRY(drop_views(db));
  for (std::string_view sql : kViews) TRY(db.exec(sql));
  return {};
}

AppStatus schema::drop_triggers(Db& db) {
  // Any trigger in a restored file would run on our own writes; set-up
  // makes the store's own again.
  auto triggers = TRY(object_names(db, "trigger", "1"));
  return drop_all(db, "TRIGGER", triggers);
}

}  // namespace zuvod
