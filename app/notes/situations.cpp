/*
 * Turns a roast summary, a weight loss and a cupping into tags and ready-made number texts, and
 * matches example notes against them. facts() collects both into one Facts, where each source adds
 * only what its data supports. meets() and meets_cupping() then compare an example's tags with the
 * collected ones, and Facts::fill puts the numbers into a phrase. The names set here must agree
 * with the phrasebook's key and number tables, or no example can use them. Thresholds are compared
 * in Celsius; Fahrenheit appears only in the text.
 */
#include "app/notes/situations.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/summary.h"

namespace zuvod::phrasebook {

namespace {

// A rate is a temperature difference, so the 32 degree offset must stay out: 5 °C is "9°F/min".
std::string ror_text(double v, bool fahrenheit) { return temp_text(v, true, fahrenheit) + "/min"; }
std::string percent_text(double v) { return fmt::format("{:.1f}%", v); }
// The sign is dropped because the name already says late or early: -25 gives "25 s".
std::string seconds_text(double d, bool english) {
  return fmt::format("{:.0f} {}", std::fabs(d), english ? "s" : "秒");
}

std::optional<double> delta_of(const Summary& s, std::string_view key) {
  for (const Delta& d : s.deltas)
    if (d.key == key) return d.delta;
  return std::nullopt;
}

void set(Facts& f, const std::string& name, std::string text) { f.nums[name] = std::move(text); }

// The plan deltas: each name is both a tag and a number, under one rule.
void plan_deltas(Facts& f, const Summary& s, bool english, bool fahrenheit) {
  auto both = [&](const char* name, std::string text) {
    f.tags.insert(name);
    set(f, name, std::move(text));
  };
  if (auto d = delta_of(s, "yellow_t")) {
    // The limits are inclusive: a delta of 20 sets yellow_late with "20 s", while 19 sets neither
    // tag.
    if (*d >= 20) both("yellow_late", seconds_text(*d, english));
    if (*d <= -20) both("yellow_early", seconds_text(*d, english));
  }
  if (auto d = delta_of(s, "fc_t")) {
    if (*d >= 20) both("fc_late", seconds_text(*d, english));
    if (*d <= -20) both("fc_early", seconds_text(*d, english));
  }
  if (auto d = delta_of(s, "dev_t")) {
    if (*d >= 15) both("dev_long", seconds_text(*d, english));
    if (*d <= -15) both("dev_short", seconds_text(*d, english));
  } else if (s.dtr) {
    // Without a plan the development ratio alone says long or short.
    if (*s.dtr >= 24) f.tags.insert("dev_long");
    // Only the tag is set here, not the number, so a phrase containing {dev_short} cannot be
    // filled without a plan delta. A ratio of 0 does not count as short.
    if (*s.dtr > 0 && *s.dtr < 15) f.tags.insert("dev_short");
  }
  if (auto d = delta_of(s, "drop_bt")) {
    // The limit is 2 °C even when the text is in Fahrenheit, where it reads "3.6°F".
    if (*d >= 2) both("drop_hot", temp_text(*d, true, fahrenheit));
    // Negated because temp_text() keeps the sign: -3 should read "3°C" beside a name that says
    // cool.
    if (*d <= -2) both("drop_cool", temp_text(-*d, true, fahrenheit));
  }
}

void summary_facts(Facts& f, const Summary& s, bool english, bool fahrenheit) {
  // Zero or less is treated as no reading, and the number stays unset.
  if (s.charge_bt > 0) set(f, "charge_bt", temp_text(s.charge_bt, false, fahrenheit));
  if (s.tp) set(f, "tp_time", time_text(s.tp->t));
  if (s.yellow) set(f, "yellow_time", time_text(s.yellow->t));
  if (s.first_crack) {
    set(f, "fc_time", time_text(s.first_crack->t));
    set(f, "fc_bt", temp_text(s.first_crack->bt, false, fahrenheit));
  }
  if (s.drop) {
    set(f, "drop_time", time_text(s.drop->t));
    set(f, "drop_bt", temp_text(s.drop->bt, false, fahrenheit));
  }
  if (s.dev_time && *s.dev_time > 0) set(f, "dev_time", time_text(*s.dev_time));
  if (s.dtr) set(f, "dtr", percent_text(*s.dtr));
  if (s.ror_at_fc) set(f, "ror_fc", ror_text(*s.ror_at_fc, fahrenheit));
  if (s.ror_at_drop) set(f, "ror_drop", ror_text(*s.ror_at_drop, fahrenheit));
  plan_deltas(f, s, english, fahrenheit);

  // Other flag kinds are skipped; parse_line() rejects them as tags, so no parsed example could
  // match.
  for (const Flag& flag : s.flags)
    if (is_roast_key(flag.kind)) f.tags.insert(flag.kind);
  if (s.avg_abs_dev) {
    // on_plan also needs plan deltas and a roast without flags. An average deviation between 2 and
    // 6 sets neither tag.
    if (*s.avg_abs_dev <= 2 && s.flags.empty() && !s.deltas.empty()) {
      f.tags.insert("on_plan");
    } else if (*s.avg_abs_dev >= 6) {
      f.tags.insert("off_plan");
    }
  }
}

// Expects `cupping` to be an object, which facts() checks first. Words outside the phrasebook's
// cupping keys are ignored.
void ticked_words(Facts& f, const json::Value& cupping, const char* key) {
  auto it = cupping.find(key);
  if (it == cupping.end() || !it->is_array()) return;
  for (const auto& word : *it)
    if (word.is_string() && is_cupping_key(word.get_ref<const std::string&>()))
      f.tags.insert(word.get<std::string>());
}

void score_tags(Facts& f, const json::Value& cupping) {
  auto it = cupping.find("scores");
  if (it == cupping.end() || !it->is_object()) return;
  struct Score {
    const char* name;
    const char* high;
    const char* low;
  };
  static constexpr Score kScores[] = {{"酸质", "acid_high", "acid_low"},
                                      {"甜感", "sweet_high", "sweet_low"},
                                      {"醇厚", "body_high", "body_low"},
                                      {"余韵", "finish_long", "finish_short"},
                                      {"干净度", "clean_high", "clean_low"}};
  for (const Score& s : kScores) {
    auto v = it->find(s.name);
    if (v == it->end() || !v->is_number()) continue;
    const double score = v->get<double>();
    // 8 is already high and 6.5 already low; a 7 sets no tag.
    if (score >= 8) f.tags.insert(s.high);
    if (score <= 6.5) f.tags.insert(s.low);
  }
}

}  // namespace

std::string time_text(double seconds) {
  // Rounded before the split into minutes and seconds, so 59.6 becomes "1:00" and not "0:60". The
  // sign is added separately: -75 gives "-1:15".
  const auto s = static_cast<long long>(std::floor(std::fabs(seconds) + 0.5));
  return fmt::format("{}{}:{:02}", seconds < 0 ? "-" : "", s / 60, s % 60);
}

std::string temp_text(double celsius, bool difference, bool fahrenheit) {
  const double v = fahrenheit ? (difference ? 1.8 * celsius : 1.8 * celsius + 32) : celsius;
  // Rounding to tenths first lets 199.96 print as "200°C", without a trailing ".0".
  const double tenths = std::round(v * 10);
  const char* unit = fahrenheit ? "°F" : "°C";
  if (std::fmod(tenths, 10) == 0) return fmt::format("{:.0f}{}", tenths / 10, unit);
  return fmt::format("{:.1f}{}", tenths / 10, unit);
}

std::optional<std::string> Facts::fill(std::string_view phrase) const {
  std::string text(phrase);
  for (const std::string& name : placeholders(phrase)) {
    auto it = nums.find(name);
    // One missing number rejects the whole phrase, so no raw placeholder reaches the note.
    if (it == nums.end()) return std::nullopt;
    const std::string marker = "{" + name + "}";
    // Replaces every occurrence and resumes after the inserted text, so that text is not searched
    // again.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + it->second.size()))
      text.replace(at, marker.size(), it->second);
  }
  return text;
}

Facts facts(const json::Value& summary, std::optional<double> loss, const std::optional<json::Value>& cupping,
            bool english, bool fahrenheit) {
  Facts f;
  // A summary that cannot be read adds nothing; loss and cupping still count.
  if (auto s = json::from_value<Summary>(summary)) summary_facts(f, *s, english, fahrenheit);
  if (loss) {
    set(f, "loss", percent_text(*loss));
    // Between 11 and 16 percent only the number is set: 13.5 gives "13.5%" and no tag.
    if (*loss >= 16) f.tags.insert("loss_high");
    if (*loss <= 11) f.tags.insert("loss_low");
  }
  if (cupping && cupping->is_object()) {
    ticked_words(f, *cupping, "liked");
    ticked_words(f, *cupping, "issues");
    score_tags(f, *cupping);
  }
  return f;
}

bool meets(const Example& example, const std::set<std::string>& tags) {
  // One shared tag is enough; an example without tags never matches.
  return std::any_of(example.tags.begin(), example.tags.end(), [&](const std::string& t) { return tags.contains(t); });
}

bool meets_cupping(const Example& example, const std::set<std::string>& tags) {
  // Roast tags are passed over: an example tagged on_plan and 柑橘 needs 柑橘 in the set.
  return std::any_of(example.tags.begin(), example.tags.end(),
                     [&](const std::string& t) { return is_cupping_key(t) && tags.contains(t); });
}

}  // namespace zuvod::phrasebook
