// Plan versions, numbered per bean. A version's flavour, batch, base plan and
// lot snapshot never change after the insert; only its plan and note do.
#include <fmt/format.h>

#include "app/store/db.h"
#include "app/store/columns.h"
#include "app/store/bean_records.h"
#include "app/store/beans.h"
#include "app/store/plans.h"

namespace zuvod {

namespace {

// read_plan fetches these by position, from 0 for id to 9 for lot, so a column added or moved here
// must be matched there.
constexpr std::string_view kPlanColumns = "id,bean_id,version,created_at,flavor,batch_g,base_plan,plan,note,lot";

// The tail becomes part of the SQL itself; callers pass fixed clauses and bind their values to ?1.
std::string plan_query(std::string_view tail) { return fmt::format("SELECT {} FROM plans {}", kPlanColumns, tail); }

AppResult<PlanRecord> read_plan(const sqlite::Statement& st) {
  db::Columns c(st);
  PlanRecord record;
  record.id = c.text(0);
  record.bean_id = c.text(1);
  record.version = c.int64(2);
  record.created_at = c.text(3);
  const std::string flavor = c.text(4);
  record.batch_g = c.real(5);
  const std::string base_plan = c.text(6);
  const std::string plan = c.text(7);
  record.note = c.text(8);
  const std::optional<std::string> lot = c.opt_text(9);
  // The reads above hand back plain values, and whether they succeeded is asked once here, before
  // any JSON is parsed.
  TRY(std::move(c).status());

  // A snapshot that cannot be read only loses the snapshot.
  if (lot)
    if (auto snapshot = db::read_json<PlanLot>(*lot)) record.lot = std::move(snapshot).value();

  // Unlike the lot, these three are required: if one does not parse, the whole record is an error.
  record.flavor = TRY(db::read_json<FlavorTarget>(flavor));
  record.base_plan = TRY(db::read_json<Plan>(base_plan));
  record.plan = TRY(db::read_json<Plan>(plan));
  return record;
}

}  // namespace

AppResult<std::vector<PlanRecord>> plans::list_plans(const Db& db, std::string_view bean_id) {
  auto st = TRY(db.prepare(plan_query("WHERE bean_id=?1 ORDER BY version DESC")));
  st.bind(1, bean_id);
  return db::read_rows(st, read_plan);
}

AppResult<std::optional<PlanRecord>> plans::latest_plan(const Db& db, std::string_view bean_id) {
  auto st = TRY(db.prepare(plan_query("WHERE bean_id=?1 ORDER BY version DESC LIMIT 1")));
  st.bind(1, bean_id);
  auto row = TRY(st.step());
  // A bean without plans is an ordinary answer here, whereas get_plan turns a missing row into an
  // error.
  if (!row) return std::optional<PlanRecord>{};
  auto record = TRY(read_plan(st));
  return std::optional<PlanRecord>{std::move(record)};
}

AppResult<PlanRecord> plans::get_plan(const Db& db, std::string_view id) {
  auto st = TRY(db.prepare(plan_query("WHERE id=?1")));
  st.bind(1, id);
  auto row = TRY(st.step());
  if (!row) return err_of(AppError::not_found("方案"));
  return read_plan(st);
}

AppResult<PlanRecord> plans::insert_plan(Db& db, std::string_view bean_id, const FlavorTarget& flavor, double batch_g,
                                      const Plan& base_plan, const Plan& plan, std::string_view note) {
  // With no plans MAX is NULL, so COALESCE makes the first version 0+1 = 1; with versions 1, 2 and
  // 5 the next is 6, as gaps are not filled. An aggregate without GROUP BY yields one row even for
  // no matches, so the step's answer needs no test.
  auto next = TRY(db.prepare("SELECT COALESCE(MAX(version),0)+1 FROM plans WHERE bean_id=?1"));
  next.bind(1, bean_id);
  TRY(next.step());
  auto version = TRY(next.int64(0));
  // Version 2147483647 is still stored; the one after it is refused before anything is written.
  if (version > plans::kLargestVersion)
    return err_of(AppError::invalid(
        fmt::format("这支豆子的方案版本已经用到 {}，不能再存新的版本了", plans::kLargestVersion)));

  const std::string id = db::new_id();
  const std::string now = db::now();

  // The plan is stored even when the bean cannot be read; it only loses its lot snapshot.
  std::optional<std::string> lot;
  if (auto bean = beans::get_bean(db, bean_id))
    if (auto text = db::write_json(PlanLot::of(*bean))) lot = std::move(text).value();

  // All three are serialised before the insert is prepared, so a failure here leaves no row
  // behind.
  auto flavor_text = TRY(db::write_json(flavor));
  auto base_text = TRY(db::write_json(base_plan));
  auto plan_text = TRY(db::write_json(plan));

  auto st = TRY(db.prepare(
      "INSERT INTO plans(id,bean_id,version,created_at,flavor,batch_g,base_plan,plan,note,lot) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)"));
  st.bind_all(id, bean_id, version, now, flavor_text, batch_g, base_text, plan_text, note, lot);
  TRY(st.run());
  // The row is read back through read_plan, so the caller gets the record as the store now holds
  // it.
  return plans::get_plan(db, id);
}

AppResult<PlanRecord> plans::update_plan(Db& db, std::string_view id, const Plan& plan, const std::optional<std::string>& note) {
  auto text = TRY(db::write_json(plan));
  {
    // Both updates sit in one transaction, and a failed TRY leaves the block before the commit. An
    // unknown id matches no row and still commits; the get_plan after the block then reports it as
    // not found.
    auto tx = TRY(db.transaction());
    auto st = TRY(db.prepare("UPDATE plans SET plan=?2 WHERE id=?1"));
    TRY(st.bind_all(id, text).run());
    // No note keeps the stored one, while an empty string is a value and replaces it.
    if (note) {
      auto st2 = TRY(db.prepare("UPDATE plans SET note=?2 WHERE id=?1"));
      TRY(st2.bind_all(id, *note).run());
    }
    TRY(tx.commit());
  }
  return plans::get_plan(db, id);
}

}  // namespace zuvod
