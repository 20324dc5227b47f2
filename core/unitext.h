// Text measured and cut in Unicode characters (code points), the way the
// note and advisor limits count them: trimming drops Unicode white space,
// the ideographic space included, and an over-long text ends in "…".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvod::unitext {

// Unicode White_Space (tab … carriage return, space, NEL, no-break spaces,
// the typographic spaces, line and paragraph separators, U+3000).
bool is_white(char32_t c);

// The text without white space at either end. Invalid UTF-8 is never
// white space, so it stays.
std::string_view trim(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repair(std::string_view text);

// The code points of valid UTF-8 text (invalid sequences become U+FFFD).
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view text);

std::size_t char_count(std::string_view text);

// Keeps a text of at most `max_chars` characters; a longer one becomes its
// first max_chars − 1 characters and "…", so it ends exactly at the limit.
std::string limit_chars(std::string_view text, std::size_t max_chars);

}  // namespace zuvod::unitext
