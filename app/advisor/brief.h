// The weekly brief: a headline and three short lists the AI writes, with
// the program's own figures of the last two weeks attached, and what became
// of e-mailing it. Also when the automatic weekly brief is due, and the
// body that asks the account service to e-mail a brief.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "app/advisor/checks.h"
#include "app/advisor/figures.h"
#include "app/advisor/saved.h"
#include "core/json.h"

namespace zuvod::advisor {

struct Brief {
  std::string headline;
  std::vector<std::string> highlights;
  std::vector<std::string> attention;
  std::vector<std::string> todo;
  Figures figures;
  std::optional<std::string> emailed_at;   // UTC RFC 3339 of the last sending that went out
  std::optional<std::string> email_error;  // the last failed sending's message

  bool operator==(const Brief&) const = default;
};

struct SavedBrief {
  Stamp stamp;
  Brief brief;
};

inline constexpr std::string_view kBriefPromptName = "brief";
inline constexpr std::string_view kBriefRequest = "请写这周的库存简报。";
inline constexpr std::string_view kBriefTask = "brief";
inline constexpr std::string_view kWeeklyRequestId = "weekly-brief";
inline constexpr std::string_view kBriefsPath = "/v1/briefs";
extern const std::string_view kBriefPrompt;

// Figures all zero, never e-mailed.
Checked<Brief> parse_brief(std::string_view reply);

// A stored brief; none for a text that does not read (which counts as no
// brief at all).
std::optional<SavedBrief> read_brief(std::string_view text);
std::string brief_text(const SavedBrief& saved);

// What the account service is sent: the language, the brief's created_at
// and its own fields as stored.
json::Ordered email_body(const SavedBrief& saved, std::string_view language);

// What the weekly look reads of the store.
struct WeeklyLook {
  bool auto_brief = false;
  std::optional<std::string> brief_created_at;  // none: no brief stored
  std::optional<std::string> auto_tried_at;
};

// Due when switched on, the last brief is 7 days old or more and the last
// automatic attempt 6 hours old or more. A time that does not read counts
// as old; one more than a day ahead of `now` (a clock set wrong once)
// counts as absent, so it cannot hold the brief back for good.
bool weekly_brief_due(const WeeklyLook& look, std::chrono::system_clock::time_point now);

}  // namespace zuvod::advisor

ZUVOD_JSON_CODEC(zuvod::advisor::Brief);
