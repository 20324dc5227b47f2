/*
 * Fills a record's JSON columns from a session, and numbers and inserts the record under one hold
 * of the store lock.
 */
#include "app/commands/roast_store.h"

#include "app/store/db.h"
#include "app/store/roasts.h"
#include "app/store/stock.h"

namespace zuvod::commands {

AppStatus roast_parts(const Session& session, const Summary& summary, RoastRecord& record) {
  record.samples = TRY(db::json_value(session.samples));
  record.events = TRY(db::json_value(session.events));
  record.controls = TRY(db::json_value(session.controls));
  record.summary = TRY(db::json_value(summary));
  return {};
}

void deduct_green_stock(Db& db, const RoastRecord& roast) {
  // Tests presence only: a roast without a bean or a batch draws nothing, while a recorded batch
  // of 0 g still reaches the stock call.
  if (!roast.bean_id || !roast.batch_g) return;
  db.side_step("stock not updated", [&] { return stock::take_for_roast(db, *roast.bean_id, roast.id, *roast.batch_g); });
}

AppStatus store_roast(AppState& state, RoastRecord& record) {
  auto db = state.db.lock();
  auto tx = TRY(db->transaction());
  // Picked under the same lock as the insert, so no other holder can take this number in between.
  record.number = TRY(roasts::next_roast_number(*db));
  TRY(roasts::insert_roast(*db, record));
  TRY(db->delete_setting("checkpoint"));
  deduct_green_stock(*db, record);
  return tx.commit();
}

}  // namespace zuvod::commands
