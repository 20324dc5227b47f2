// The phrasebook: example notes written "kind | situations | note", one a
// line, split into the short phrases the note fields suggest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zuvod::phrasebook {

// One parsed example line: its situation keys as written, its phrases,
// its kind ('R' after-roast note, 'C' cupping description) and whether the
// note holds no CJK ideograph.
struct Example {
  std::vector<std::string> tags;
  std::vector<std::string> phrases;
  char kind = 'R';
  bool english = false;
};

// ，。；！？ , . ; ! ? and the line feed.
inline constexpr std::u32string_view kPhraseSeparators = U"\uFF0C\u3002\uFF1B\uFF01\uFF1F,.;!?\n";
// The phrase separators and 、 ： :.
inline constexpr std::u32string_view kWiderSeparators = U"\uFF0C\u3002\uFF1B\uFF01\uFF1F,.;!?\n\u3001\uFF1A:";

// The 17 roast situations, the 14 cupping words and the 10 score tags.
bool is_roast_key(std::string_view key);
bool is_cupping_key(std::string_view key);  // a cupping word or a score tag
bool is_situation_key(std::string_view key);
// The 20 names a placeholder may carry.
bool is_number_name(std::string_view name);

// Pieces of the text between separators, each trimmed, none empty. A "." or
// "," between two ASCII digits is part of a number, not a separator.
std::vector<std::string> split(std::string_view text, std::u32string_view separators);

// The names between "{" and the next "}", in order, repeats included.
std::vector<std::string> placeholders(std::string_view phrase);

// Every example of the text, or the message of its first bad line.
Result<std::vector<Example>> parse(std::string_view text);

// The built-in book and the term vocabulary offered in Chinese.
std::string_view book();
std::vector<std::string> terms();

}  // namespace zuvod::phrasebook
