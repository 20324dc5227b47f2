/*
 * Collects the material for a note field's local suggestions and passes it to the phrasebook.
 * Preferences, the roast, the beans and both kinds of recent notes are read under one store lock,
 * so they fit together. What the page shows takes precedence over what is stored. A roast that
 * cannot be read is tolerated, but a failed read of beans or notes fails the command.
 */
#include "app/commands/notes.h"

#include <cmath>

#include "app/commands/prefs.h"
#include "app/notes/situations.h"
#include "app/state.h"
#include "app/store/beans.h"
#include "app/store/history.h"
#include "app/store/roasts.h"
#include "core/unitext.h"

namespace zuvod::complete {

namespace {

constexpr std::int64_t kNotesPerField = 300;

// Each bean's name, origin, process and variety of 3 characters or more,
// most recently roasted bean first; repeats stay (the phrase list drops them).
std::vector<std::string> bean_words(const std::vector<Bean>& beans) {
  std::vector<std::string> words;
  for (const Bean& bean : beans) {
    for (const std::string* text : {&bean.info.name, &bean.info.origin, &bean.info.process, &bean.info.variety}) {
      const std::string_view word = unitext::trim(*text);
      // The length is taken after trimming, so padding does not lift a two-character word over the
      // limit. The words are copied, as the views point into the beans.
      if (unitext::char_count(word) >= 3) words.emplace_back(word);
    }
  }
  return words;
}

}  // namespace

// A number from the page is returned as it is, without rounding or range checks; a missing or
// non-numeric one falls through to the stored weights. There, 250 g in and 213 g out gives 37 /
// 250 = 0.148, times 1000 is 148, divided by 10 is 14.8.
std::optional<double> weight_loss(const std::optional<RoastRecord>& roast, const std::optional<json::Value>& on_screen) {
  if (on_screen && on_screen->is_object()) {
    auto it = on_screen->find("weight_loss_pct");
    if (it != on_screen->end() && it->is_number()) return it->get<double>();
  }
  if (!roast || !roast->batch_g || !roast->outcome || !roast->outcome->roasted_g) return std::nullopt;
  const double batch = *roast->batch_g;
  const double roasted = *roast->outcome->roasted_g;
  if (!(batch > 0) || !(roasted > 0) || batch < roasted) return std::nullopt;
  return std::round((batch - roasted) / batch * 1000) / 10;
}

AppResult<phrasebook::NotePhrases> note_phrases(commands::AppState& state, const std::string& field,
                                                const std::optional<std::string>& roast_id,
                                                const std::optional<json::Value>& on_screen) {
  const bool cupping_field = field == "cupping_note";
  // Any field name other than "cupping_note" is paired with the cupping notes here, including one
  // that is not known.
  const std::string other_field = cupping_field ? "roast_note" : "cupping_note";
  auto db = state.db.lock();

  const Prefs prefs = commands::prefs(*db);
  const bool english = prefs.language == "en";
  const bool fahrenheit = prefs.temp_unit == "F";

  std::optional<RoastRecord> roast;
  if (roast_id) {
    // An unknown or unreadable roast only means there are no roast facts.
    if (auto read = roasts::get_roast_head(*db, *roast_id)) roast = std::move(read).value();
  }
  std::optional<json::Value> cupping;
  // For the cupping field the page's object replaces the stored cupping entirely, with no merging;
  // the stored one serves only when the page sent nothing or another field is being written.
  if (cupping_field && on_screen) {
    cupping = *on_screen;
  } else if (roast) {
    cupping = roast->cupping;
  }
  // Without a roast the facts are still built, from a null summary and whatever the page supplied.
  const json::Value summary = roast ? roast->summary : json::Value(nullptr);
  const phrasebook::Facts facts =
      phrasebook::facts(summary, weight_loss(roast, on_screen), cupping, english, fahrenheit);

  const std::vector<Bean> beans = TRY(beans::list_beans(*db));
  const std::vector<std::string> own = TRY(history::recent_notes(*db, field, kNotesPerField));
  const std::vector<std::string> other = TRY(history::recent_notes(*db, other_field, kNotesPerField));
  return phrasebook::build(field, own, other, bean_words(beans), facts, english);
}

}  // namespace zuvod::complete
