/*
 * Reads example notes from text and checks them against fixed vocabularies, so that a parsed
 * example carries only known situation keys and number names. parse() walks the lines,
 * parse_line() cuts one into its three fields, and split() and placeholders() take the tags,
 * phrases and number names out of those. The first bad line ends the parse with a message holding
 * its line number. The same key tables decide elsewhere which tags a roast or a cupping may
 * receive.
 */
#include "app/notes/phrasebook.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/notes/phrasebook_data.h"
#include "core/unitext.h"

namespace zuvod::phrasebook {

namespace {

// The array size must match the list. A size too large would leave empty entries at the end, and
// the lookup would then accept an empty key.
constexpr std::array<std::string_view, 17> kRoastKeys = {
    "yellow_late", "yellow_early", "fast_drying", "fc_late",  "fc_early", "maillard_rise",
    "crash",       "flick",        "low_end_ror", "dev_long", "dev_short", "drop_hot",
    "drop_cool",   "on_plan",      "off_plan",    "loss_high", "loss_low"};

constexpr std::array<std::string_view, 24> kCuppingKeys = {
    "花香", "柑橘", "莓果", "焦糖", "巧克力", "甜感好", "干净", "尖酸", "青草", "平淡", "余韵短", "焦苦",
    "烟熏", "涩感", "acid_high", "acid_low", "sweet_high", "sweet_low", "body_high", "body_low",
    "finish_long", "finish_short", "clean_high", "clean_low"};

// The last eight are situation keys too: the tag says that a deviation happened, the number says
// how large it was.
constexpr std::array<std::string_view, 20> kNumberNames = {
    "charge_bt", "tp_time",     "yellow_time",  "fc_time", "fc_bt",    "drop_time", "drop_bt",
    "dev_time",  "dtr",         "ror_fc",       "ror_drop", "loss",    "yellow_late", "yellow_early",
    "fc_late",   "fc_early",    "dev_long",     "dev_short", "drop_hot", "drop_cool"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view key) {
  return std::find(set.begin(), set.end(), key) != set.end();
}

bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A value wrapped in double quotes, with quotes, backslashes and control
// characters escaped, so a message shows exactly what the line held.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : unitext::decode(text)) {
    if (c == U'"' || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out += unitext::encode(std::u32string(1, c));
    }
  }
  return out + "\"";
}

// Only the block 4E00 to 9FFF counts; fullwidth punctuation alone does not make a text Chinese.
bool has_ideograph(std::string_view text) {
  for (char32_t c : unitext::decode(text))
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
  return false;
}

// Lines at "\n", a "\r" before it dropped; a last line without "\n" only
// when it is not empty.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text` and are valid only as long as it is. Empty lines are kept so that
  // the caller can count: "a\r\n\nb" gives "a", "" and "b".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

Result<Example> parse_line(std::string_view line, std::size_t number) {
  std::array<std::string_view, 3> fields;
  std::size_t count = 0;
  std::size_t start = 0;
  // Only the first two bars separate fields; a later one belongs to the note, so "R | on_plan |
  // a|b" has the note "a|b".
  while (count < 2) {
    const std::size_t bar = line.find('|', start);
    if (bar == std::string_view::npos) break;
    fields[count++] = line.substr(start, bar - start);
    start = bar + 1;
  }
  if (count < 2) return err(fmt::format("line {}: needs kind | tags | note", number));
  fields[2] = line.substr(start);
  for (auto& f : fields) f = unitext::trim(f);

  Example example;
  if (fields[0] != "R" && fields[0] != "C") {
    return err(fmt::format("line {}: kind {} is not R or C", number, quoted(fields[0])));
  }
  example.kind = fields[0][0];
  // Tags may be separated by an ASCII or a fullwidth comma. An empty tag field is accepted, but
  // such an example never passes meets().
  for (const std::string& tag : split(fields[1], U",\uFF0C")) {
    if (!is_situation_key(tag)) return err(fmt::format("line {}: unknown situation {}", number, quoted(tag)));
    example.tags.push_back(tag);
  }
  example.phrases = split(fields[2], kPhraseSeparators);
  // Also reached when the note holds nothing but separators and blanks.
  if (example.phrases.empty()) return err(fmt::format("line {}: empty note", number));
  for (const std::string& phrase : example.phrases) {
    // A misspelled name is reported here; later, Facts::fill would just return nothing for the
    // phrase.
    for (const std::string& name : placeholders(phrase)) {
      if (!is_number_name(name)) return err(fmt::format("line {}: unknown number {{{}}}", number, name));
    }
  }
  // Judged by the note alone, so Chinese cupping keys among the tags do not count against an
  // English note.
  example.english = !has_ideograph(fields[2]);
  return example;
}

}  // namespace

bool is_roast_key(std::string_view key) { return in(kRoastKeys, key); }
bool is_cupping_key(std::string_view key) { return in(kCuppingKeys, key); }
bool is_situation_key(std::string_view key) { return is_roast_key(key) || is_cupping_key(key); }
bool is_number_name(std::string_view name) { return in(kNumberNames, name); }

std::vector<std::string> split(std::string_view text, std::u32string_view separators) {
  // Decoded first, because the fullwidth separators take several bytes in UTF-8 and must be
  // compared as whole characters.
  const std::u32string chars = unitext::decode(text);
  std::vector<std::string> pieces;
  std::u32string current;
  auto emit = [&] {
    std::string piece(unitext::trim(unitext::encode(current)));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    current.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    // With "." and "," as separators, "dtr 18.5, good. ok" gives "dtr 18.5", "good" and "ok": the
    // point in 18.5 has a digit on both sides, the other marks do not.
    const bool in_number = (c == U'.' || c == U',') && i > 0 && ascii_digit(chars[i - 1]) && i + 1 < chars.size() &&
                           ascii_digit(chars[i + 1]);
    if (!in_number && separators.find(c) != std::u32string_view::npos) {
      emit();
    } else {
      current.push_back(c);
    }
  }
  // The last piece has no separator after it to emit it.
  emit();
  return pieces;
}

std::vector<std::string> placeholders(std::string_view phrase) {
  std::vector<std::string> names;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = phrase.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = phrase.find('}', open + 1);
    // A "{" that is never closed is ordinary text and ends the search.
    if (close == std::string_view::npos) break;
    names.emplace_back(phrase.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return names;
}

Result<std::vector<Example>> parse(std::string_view text) {
  std::vector<Example> examples;
  std::size_t number = 0;
  for (std::string_view raw : lines_of(text)) {
    // Counted before blank and "#" lines are skipped, so the number in a message is the line's
    // place in the text.
    ++number;
    const std::string_view line = unitext::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    examples.push_back(TRY(parse_line(line, number)));
  }
  return examples;
}

std::string_view book() { return book_text(); }

std::vector<std::string> terms() {
  std::vector<std::string> out;
  for (std::string_view line : lines_of(terms_text())) {
    // Terms are taken as written: no trimming, and "#" does not start a comment here.
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

}  // namespace zuvod::phrasebook
