#include "core/doubts.h"

#include <fmt/format.h>

#include <string_view>

#include "core/format.h"

namespace zuvod::doubts {
namespace {

// The log reader's warning that it left out events before charge or after drop.
constexpr std::string_view kIgnoredEventsWarning = "有事件标在入豆之前或出豆之后，已忽略";

// Temperatures and percentages in the sentences: one decimal from the exact value.
std::string one_decimal(double x) { return fmt::format("{:.1f}", x); }

bool warned_of_ignored_events(const std::vector<std::string>& notes) {
  for (const auto& note : notes)
    if (std::string_view(note).starts_with(kIgnoredEventsWarning)) return true;
  return false;
}

}  // namespace

std::vector<std::string> doubts(const Summary& s, const std::vector<std::string>& notes) {
  std::vector<std::string> out;
  if (warned_of_ignored_events(notes)) out.push_back("有事件标在入豆之前或出豆之后，入豆或出豆可能标错了");

  if (const auto& fc = s.first_crack) {
    if (s.yellow && s.yellow->t >= fc->t)
      out.push_back(fmt::format("转黄（{}）标在一爆（{}）之后", fmt_time(s.yellow->t), fmt_time(fc->t)));
    if (fc->t < 180) out.push_back(fmt::format("一爆标在入豆后 {}，太早了", fmt_time(fc->t)));
    if (fc->bt < 165 || fc->bt > 235) out.push_back(fmt::format("一爆时豆温 {}°C，不像一爆", one_decimal(fc->bt)));
    if (s.drop && s.drop->bt < fc->bt - 3)
      out.push_back(fmt::format("出豆温 {}°C 比一爆时 {}°C 还低", one_decimal(s.drop->bt), one_decimal(fc->bt)));
  }

  if (s.dev_time) {
    // A missing ratio counts as 0 and is shown as such.
    const double ratio = s.dtr.value_or(0);
    if (*s.dev_time > 300 || ratio > 35)
      out.push_back(
          fmt::format("发展时间 {}（占 {}%），出豆可能标晚了", fmt_time(*s.dev_time), one_decimal(ratio)));
  }

  if (s.total_time > 1800) out.push_back(fmt::format("从入豆到出豆 {}，不像一锅烘焙", fmt_time(s.total_time)));
  return out;
}

}  // namespace zuvod::doubts
