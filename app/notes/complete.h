// AI completion of a note being typed, the way a code editor completes
// code: the request, the prompt and the cleaning of the reply into the
// piece to insert after the cursor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/settings.h"
#include "core/json.h"

namespace zuvod::complete {

inline constexpr std::string_view kTask = "autocomplete";
inline constexpr std::size_t kPromptChars = 600;
inline constexpr std::uint32_t kMaxTokens = 400;

struct CompleteReq {
  std::string field;  // "roast_note", "cupping_note"; anything else reads as the after-roast note
  std::string text;   // the note as typed so far
  std::optional<std::string> roast_id;
  json::Value extra;  // what the screen shows, passed on as on_screen

  bool operator==(const CompleteReq&) const = default;
};

struct CompleteReply {
  std::string text;  // "" when there is nothing to add
};

// A copy without null members, empty lists or empty objects, at any depth
// of objects; array elements all stay (cleaned), nulls included.
json::Value without_nulls(const json::Value& value);

// The system and the user message. The context is cleaned here.
std::vector<ai::ChatMessage> messages(std::string_view field, std::string_view prompt_text, const json::Value& context,
                                  std::string_view language);

// The piece to insert: the reply's first line without quotes or markers,
// without what repeats the end of the typed text, at most 80 characters.
std::string clean(std::string_view reply, std::string_view typed);

// The last `n` characters of valid UTF-8 text, or all of it.
std::string last_chars(std::string_view text, std::size_t n);

}  // namespace zuvod::complete

ZUVOD_JSON_CODEC(zuvod::complete::CompleteReq);
ZUVOD_JSON_CODEC(zuvod::complete::CompleteReply);
