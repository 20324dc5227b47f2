/*
 * Lenient readers that the advisor's reply checks are built from. member feeds text and texts,
 * which turn a missing or wrongly typed value into an empty one, so the calling check decides what
 * is required. Only reply_json and bean_ref report problems themselves.
 */
#include "app/advisor/checks.h"

#include <fmt/format.h>

#include <cmath>

#include "app/ai_tasks/request.h"
#include "app/store/local_date.h"
#include "core/unitext.h"

namespace zuvod::advisor {

Checked<json::Value> reply_json(std::string_view reply) {
  auto value = ai::extract_json(reply);
  if (!value) return Problems{value.error().display()};
  return std::move(value).value();
}

// Returns a reference into `object`, which must outlive it; the static null lets a missing key
// return a reference too.
const json::Value& member(const json::Value& object, std::string_view key) {
  static const json::Value null_value = nullptr;
  if (!object.is_object()) return null_value;
  auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

std::string text(const json::Value& value, std::size_t max_chars) {
  if (!value.is_string()) return "";
  return unitext::limit_chars(unitext::trim(value.get_ref<const std::string&>()), max_chars);
}

std::vector<std::string> texts(const json::Value& value, std::size_t max_items, std::size_t max_chars) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const json::Value& item : value) {
    // Counts kept texts, so blank items use up no place: ["a", "", "b"] with a limit of two gives
    // both a and b.
    if (out.size() == max_items) break;
    std::string t = text(item, max_chars);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::optional<std::pair<std::string, BeanRef>> bean_ref(const std::map<std::string, BeanRef>& refs,
                                                        const json::Value& value, Problems& problems) {
  // A value that is not a string is looked up as "", so the problem then quotes an empty ref.
  const std::string ref = value.is_string() ? value.get<std::string>() : std::string();
  auto found = refs.find(ref);
  if (found == refs.end()) {
    problems.push_back(fmt::format("ref「{}」不在 beans 里，只能用给出的 ref", ref));
    return std::nullopt;
  }
  return *found;
}

std::optional<date::year_month_day> day_prefix(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  if (s.size() < 10) return std::nullopt;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut would split one; the T of a
  // full time passes.
  if (s.size() > 10 && (static_cast<unsigned char>(s[10]) & 0xC0) == 0x80) return std::nullopt;
  return local_date::parse(std::string_view(s).substr(0, 10));
}

double round_half_away(double v) { return std::round(v); }

std::string plain_number(double v) {
  // The bound keeps the cast to long long in range.
  if (std::nearbyint(v) == v && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
  std::string s = fmt::format("{}", v);
  if (s.find_first_of("eE") == std::string::npos) return s;
  // Fixed notation has six decimals: 0.00001 first prints as 1e-05, then as 0.000010, and ends as
  // 0.00001 once the zeros are stripped.
  s = fmt::format("{:f}", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace zuvod::advisor
