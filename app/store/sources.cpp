// Duplicate detection for imported roasts and the per-roast fingerprints the
// cloud sync compares.
#include "app/store/db.h"
#include "app/store/columns.h"
#include "app/store/roast_records.h"
#include "app/store/sources.h"

namespace zuvod {

AppResult<std::optional<std::string>> sources::find_source(const Db& db, const Source& source) {
  // A log's own roast id is the better key: with one, file and folder are
  // not looked at at all.
  auto st = TRY(source.uuid ? db.prepare("SELECT id FROM roasts WHERE json_extract(source,'$.uuid')=?1 LIMIT 1")
                        : db.prepare(
                              "SELECT id FROM roasts WHERE json_extract(source,'$.file')=?1 "
                              "AND json_extract(source,'$.folder')=?2 LIMIT 1"));
  if (source.uuid)
    st.bind(1, *source.uuid);
  else
    st.bind(1, source.file).bind(2, source.folder);
  auto row = TRY(st.step());
  if (!row) return std::optional<std::string>{};
  auto id = TRY(st.text(0));
  return std::optional<std::string>{std::move(id)};
}

AppResult<std::vector<std::pair<std::string, std::uint64_t>>> sources::roast_fingerprints(const Db& db) {
  // The schema's triggers keep each roast's fingerprint input beside it.
  auto st = TRY(db.prepare("SELECT id, input FROM roast_fingerprint_inputs"));
  return db::read_rows(st, [](const sqlite::Statement& row) -> AppResult<std::pair<std::string, std::uint64_t>> {
    db::Columns col(row);
    std::string id = col.text(0);
    const std::string text = col.text(1);
    TRY(std::move(col).status());
    return std::pair{std::move(id), roasts::fnv1a(text)};
  });
}

}  // namespace zuvod
