/*
 * Reads the text of a Python literal, such as a printed dict, into JSON values without running any
 * Python. A recursive reader walks the text once from front to back, with its position, nesting
 * depth and keep switch shared by all its methods. parse() builds the whole value, while pick()
 * builds chosen entries of the top dict and merely checks the rest, using the same grammar methods
 * so that both accept the same texts. A fault is thrown as Failure from any depth, and those two
 * functions turn it into an error result.
 */
#include "core/pyliteral.h"

#include <fmt/format.h>
#include <utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace zuvod::pyliteral {
namespace {

// Internal only: parse() turns it into an error value.
struct Failure {
  // Not owned, so it has to be a string literal that outlives the throw.
  const char* message;
  // Counted from zero; failure_text() adds one.
  std::size_t offset;
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }
bool is_quote(char c) { return c == '\'' || c == '"'; }
bool is_prefix_letter(char c) { return c == 'b' || c == 'B' || c == 'r' || c == 'R' || c == 'u' || c == 'U'; }
// True for the second and later bytes of a multi-byte UTF-8 character, which have the form
// 10xxxxxx.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Returns -1 for a character that is no hex digit, which hex_digits() turns into a failure.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_code_point(std::string& out, std::uint32_t cp) {
  // Surrogates and values above the Unicode range become U+FFFD, because utf8::append() throws its
  // own exception for them, not a Failure that parse() and pick() catch.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  utf8::append(static_cast<char32_t>(cp), std::back_inserter(out));
}

// A number that overflows to infinity is no number the log can mean.
json::Value float_value(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(nullptr); }

class Reader {
 public:
  // Keeps a view, so the text must outlive the reader. Reading moves pos_ forward for good, so
  // each text needs a new Reader.
  explicit Reader(std::string_view text) : s_(text) {}

  json::Value document() {
    skip_blank();
    json::Value v = value();
    end_of_document();
    return v;
  }

  // The text is read through exactly as document() reads it, and refused
  // where it refuses it; only what is built differs.
  Picked picked(std::span<const std::string_view> kept, std::span<const std::string_view> numbers) {
    Picked out;
    skip_blank();
    if (!at_end() && peek() == '{') {
      out.dict = true;
      // One slot for each requested name, in the caller's order; a slot stays empty when its key
      // doesn't occur.
      out.numbers.resize(numbers.size());
      // Takes the place of the level that value() would count, as dict_pairs() is called directly
      // here. Without it the depth limit would strike one level later than in document().
      const Deeper deeper(*this);
      dict_pairs([&](std::string key) {
        // kept is asked first, so a name on both lists ends up in kept and its numbers slot stays
        // empty. When a key occurs twice, the later value replaces the earlier.
        if (std::find(kept.begin(), kept.end(), key) != kept.end()) {
          json::Value v = value();
          out.kept[std::move(key)] = std::move(v);
        } else if (const auto at = std::find(numbers.begin(), numbers.end(), key); at != numbers.end()) {
          out.numbers[static_cast<std::size_t>(at - numbers.begin())] = number_list();
        } else {
          // Lasts for this one value; the next pair is read with the former setting again.
          const Keeping checked_only(*this, false);
          value();
        }
      });
    } else {
      const Keeping checked_only(*this, false);
      value();
    }
    end_of_document();
    return out;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  // Values being read at the moment, one inside the other, scalars included.
  int depth_ = 0;
  // Off while a value is only checked: its containers come back empty and
  // its texts as "", so a part of the file nobody reads costs no memory.
  bool keep_ = true;

  class Keeping {
   public:
    // Remembers the former setting instead of assuming true, so that a nested Keeping which ends
    // inside a checked-only part doesn't switch building back on.
    Keeping(Reader& reader, bool keep) : reader_(reader), was_(reader.keep_) { reader.keep_ = keep; }
    ~Keeping() { reader_.keep_ = was_; }
    Keeping(const Keeping&) = delete;
    Keeping& operator=(const Keeping&) = delete;

   private:
    Reader& reader_;
    bool was_;
  };

  void end_of_document() {
    skip_blank();
    if (pos_ < s_.size()) fail("文件末尾有多余的内容", pos_);
  }

  [[noreturn]] static void fail(const char* message, std::size_t offset) { throw Failure{message, offset}; }

  bool at_end() const { return pos_ >= s_.size(); }
  // Callers must have ruled out at_end() first.
  char peek() const { return s_[pos_]; }

  // Comments count as blank, up to the end of their line.
  void skip_blank() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        const auto nl = s_.find('\n', pos_);
        // Stops on the line break itself, which the next round skips.
        pos_ = nl == std::string_view::npos ? s_.size() : nl;
      } else {
        return;
      }
    }
  }

  // One level of nesting deeper while it lives.
  class Deeper {
   public:
    explicit Deeper(Reader& reader) : reader_(reader) {
      // The limit bounds the recursion and with it the stack. When this throws, the destructor
      // doesn't run and depth_ stays raised, which does no harm since the failure ends the use of
      // this reader.
      if (++reader.depth_ > kMaxDepth) fail("嵌套太深", reader.pos_);
    }
    ~Deeper() { --reader_.depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

   private:
    Reader& reader_;
  };

  // Scalars count as a level too: the 1 in [[1]] is read at depth 3.
  json::Value value() {
    const Deeper deeper(*this);
    return value_at_depth();
  }

  // The first character alone decides what is read. Blanks aren't skipped here, so callers do that
  // beforehand. Tuples and lists both become JSON arrays.
  json::Value value_at_depth() {
    if (at_end()) fail("文件不完整", s_.size());
    const char c = peek();
    if (is_quote(c)) return strings(false);
    if (c == '(') return sequence(')');
    if (c == '[') return sequence(']');
    if (c == '{') return dict();
    if (c == '+' || c == '-') return signed_value();
    if (c == '.' || is_digit(c)) return number(pos_);
    if (is_letter(c) || c == '_') return word();
    fail("不认识的写法", pos_);
  }

  // ---- words and numbers ----

  json::Value word() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && is_word_char(s_[pos_])) ++pos_;
    const std::string_view w = s_.substr(start, pos_ - start);
    // A short word directly before a quote may be a string prefix, as in u'..' or rb'..'. The
    // position is then on the quote, where strings() expects it.
    if (pos_ < s_.size() && is_quote(s_[pos_]) && w.size() <= 2) {
      bool prefix = true;
      bool raw = false;
      for (char c : w) {
        prefix = prefix && is_prefix_letter(c);
        raw = raw || c == 'r' || c == 'R';
      }
      if (prefix) return strings(raw);
    }
    if (w == "True") return true;
    if (w == "False") return false;
    // JSON has no form for these numbers, so they become null just like None.
    if (w == "None" || w == "nan" || w == "NaN" || w == "inf" || w == "Infinity") return nullptr;
    fail("不认识的写法", start);
  }

  json::Value signed_value() {
    const std::size_t sign = pos_;
    const bool minus = peek() == '-';
    ++pos_;
    // Passes the position of the sign, so that number() includes it in the text it converts.
    if (at_end() || !is_letter(peek())) return number(sign);
    json::Value v = word();
    // A minus before nan or inf still gives null and a plus changes nothing, but -True is refused.
    if (v.is_null() || !minus) return v;
    fail("不认识的写法", pos_);
  }

  // start is the sign when there is one, else the first digit or point.
  json::Value number(std::size_t start) {
    // Collects generously and leaves the judgement to from_chars(), which must use up the whole
    // text: 1.2.3 and 1e are collected in full and then refused. Underscores are dropped, so 1_000
    // reads as 1000.
    bool is_float = false;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (is_digit(c) || c == '_') {
        ++pos_;
      } else if (c == '.') {
        is_float = true;
        ++pos_;
      } else if (c == 'e' || c == 'E') {
        is_float = true;
        ++pos_;
        if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      } else {
        break;
      }
    }
    std::string text;
    text.reserve(pos_ - start);
    for (char c : s_.substr(start, pos_ - start))
      if (c != '_') text.push_back(c);
    // std::from_chars() takes a leading minus but no plus.
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (!is_float) {
      std::int64_t i = 0;
      const auto [end, ec] = std::from_chars(first, last, i);
      // A whole number too large for 64 bits isn't refused; it goes on to be read as a double, at
      // the cost of exact digits.
      if (ec == std::errc() && end == last) return i;
    }
    double d = 0;
    const auto [end, ec] = std::from_chars(first, last, d);
    // The empty text, left by a lone plus, needs its own test, because there end equals last as
    // well.
    if (end != last || text.empty()) fail("数字写得不对", pos_);
    // from_chars() reports too large and too small alike and leaves d untouched. strtod() tells
    // them apart: 1e999 becomes infinite and so null, 1e-999 becomes 0.
    if (ec == std::errc::result_out_of_range) return float_value(std::strtod(text.c_str(), nullptr));
    if (ec != std::errc()) fail("数字写得不对", pos_);
    return float_value(d);
  }

  // ---- strings ----

  // One string (raw or not) and the plain strings that follow it.
  json::Value strings(bool raw) {
    // Neighbouring strings are joined as in Python, also across line breaks and comments: 'a' 'b'
    // gives ab.
    std::string out = string_body(raw);
    skip_blank();
    while (pos_ < s_.size() && is_quote(s_[pos_])) {
      out += string_body(false);
      skip_blank();
    }
    // The text has been checked in full by now; with keep_ off just the result is dropped.
    return keep_ ? std::move(out) : std::string();
  }

  std::string string_body(bool raw) {
    const char q = peek();
    // Two quotes followed by something else are an empty string, so all three must be there.
    const bool triple = pos_ + 2 < s_.size() && s_[pos_ + 1] == q && s_[pos_ + 2] == q;
    pos_ += triple ? 3 : 1;
    if (at_end()) fail("文字没有结束", s_.size());
    std::string out;
    bool ascii = true;
    for (;;) {
      if (at_end()) fail("文字没有结束", s_.size());
      const char c = s_[pos_];
      if (c == q) {
        if (!triple) {
          ++pos_;
          break;
        }
        // Inside triple quotes, one or two quotes in a row are ordinary text and are copied below.
        if (pos_ + 2 < s_.size() && s_[pos_ + 1] == q && s_[pos_ + 2] == q) {
          pos_ += 3;
          break;
        }
      }
      if (c == '\n' && !triple) fail("文字没有结束", pos_);
      if (c == '\\' && !raw) {
        escape(out);
        continue;
      }
      // Lets plain ASCII texts skip the UTF-8 check.
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
      out.push_back(c);
      ++pos_;
    }
    // Escapes always append whole characters, so only copied bytes can be invalid.
    if (!ascii && !utf8::is_valid(out.begin(), out.end())) fail("文字不是 UTF-8", pos_);
    return out;
  }

  // pos_ is at the backslash.
  void escape(std::string& out) {
    ++pos_;
    if (at_end()) fail("文字没有结束", s_.size());
    const char c = s_[pos_++];
    switch (c) {
      // A backslash at the end of a line joins it to the next and adds nothing.
      case '\n': return;
      case '\\': case '\'': case '"': out.push_back(c); return;
      case 'a': out.push_back('\a'); return;
      case 'b': out.push_back('\b'); return;
      case 'f': out.push_back('\f'); return;
      case 'n': out.push_back('\n'); return;
      case 'r': out.push_back('\r'); return;
      case 't': out.push_back('\t'); return;
      case 'v': out.push_back('\v'); return;
      // The two digits name a code point, not a raw byte: \xe9 is stored as the two UTF-8 bytes of
      // U+00E9.
      case 'x': append_code_point(out, hex_digits(2)); return;
      case 'u': case 'U': unicode_escape(out, hex_digits(c == 'u' ? 4 : 8)); return;
      default: break;
    }
    if (c >= '0' && c <= '7') {
      // One to three octal digits, the first already read: \101 gives 1, 8, then 65, the letter A.
      std::uint32_t cp = static_cast<std::uint32_t>(c - '0');
      for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k)
        cp = cp * 8 + static_cast<std::uint32_t>(s_[pos_++] - '0');
      append_code_point(out, cp);
      return;
    }
    // Unknown escapes keep their backslash, as Python does.
    out.push_back('\\');
    // Steps back so that string_body() reads the character as ordinary text; a byte above ASCII
    // then takes part in its UTF-8 check.
    --pos_;
  }

  void unicode_escape(std::string& out, std::uint32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
      const std::size_t back = pos_;
      pos_ += 2;
      const std::uint32_t low = hex_digits(4);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_code_point(out, 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00));
        return;
      }
      pos_ = back;  // read again as an escape of its own
    }
    append_code_point(out, cp);
  }

  std::uint32_t hex_digits(std::size_t count) {
    const std::size_t start = pos_;
    // The second test catches a count that would end in the middle of a multi-byte character; the
    // escape is then reported as incomplete rather than as having a wrong digit.
    if (s_.size() - start < count || (start + count < s_.size() && is_continuation(s_[start + count])))
      fail("转义不完整", start);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const int h = hex_value(s_[start + k]);
      if (h < 0) fail("转义里不是十六进制数", start);
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    pos_ = start + count;
    return v;
  }

  // ---- containers ----

  // pos_ is at the opening bracket; `item` reads one element.
  template <class Item>
  void sequence_items(char close, Item item) {
    ++pos_;
    for (;;) {
      skip_blank();
      // Tested before each element, which allows both an empty list and a comma after the last
      // element.
      if (pos_ < s_.size() && s_[pos_] == close) break;
      item();
      skip_blank();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      // No comma means that the list must end here, so [1 2] fails at the 2.
      break;
    }
    skip_blank();
    if (at_end() || peek() != close) fail("列表没有正确结束", pos_);
    ++pos_;
  }

  json::Value sequence(char close) {
    json::Value list = json::Value::array();
    sequence_items(close, [&] {
      // Read even when it isn't kept, since reading is what checks the text and moves pos_ on.
      json::Value v = value();
      if (keep_) list.push_back(std::move(v));
    });
    return list;
  }

  // A value as a list of plain numbers: a sequence's elements, NaN for an
  // element that is no number; empty for a value that is no sequence. Only
  // checked, never built, whatever the elements are.
  std::vector<double> number_list() {
    // Switching off keep_ empties containers and texts but not numbers, so the elements below
    // still arrive with their values.
    const Keeping checked_only(*this, false);
    if (at_end() || (peek() != '(' && peek() != '[')) {
      value();
      return {};
    }
    std::vector<double> out;
    // As in picked(), stands for the level that value() would have counted.
    const Deeper deeper(*this);
    sequence_items(peek() == '(' ? ')' : ']', [&] {
      const json::Value v = value();
      // None and True are no numbers here: [1, None, 2.5] gives 1, NaN, 2.5, so positions still
      // match the list.
      out.push_back(v.is_number() ? v.get<double>() : std::numeric_limits<double>::quiet_NaN());
    });
    return out;
  }

  // pos_ is at the brace; `pair(key)` reads the value after the colon.
  template <class Pair>
  void dict_pairs(Pair pair) {
    ++pos_;
    for (;;) {
      skip_blank();
      if (pos_ < s_.size() && s_[pos_] == '}') break;
      std::string key = key_of_pair();
      skip_blank();
      // This is also where a Python set such as {1, 2} is refused.
      if (at_end() || peek() != ':') fail("字典里缺少冒号", pos_);
      ++pos_;
      skip_blank();
      // The callback must read exactly one value, leaving pos_ just behind it.
      pair(std::move(key));
      skip_blank();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      break;
    }
    skip_blank();
    if (at_end() || peek() != '}') fail("字典没有正确结束", pos_);
    ++pos_;
  }

  json::Value dict() {
    json::Value object = json::Value::object();
    dict_pairs([&](std::string key) {
      json::Value v = value();
      // A key that occurs twice keeps its last value.
      if (keep_) object[std::move(key)] = std::move(v);
    });
    return object;
  }

  // A container is no key; it is read through all the same (a fault inside
  // it is told first) but never built.
  std::string key_of_pair() {
    const bool container = !at_end() && (peek() == '(' || peek() == '[' || peek() == '{');
    const bool keep = keep_ && !container;
    const Keeping keep_text(*this, keep);
    const json::Value key = value();
    // Works with keep_ off as well, because an unbuilt container comes back empty but is still an
    // array or object.
    if (key.is_structured()) fail("字典的键不是文字或数字", pos_);
    return keep ? key_text(key) : std::string();
  }

  static std::string key_text(const json::Value& key) {
    // JSON keys are texts, so other keys are spelled out: 1 becomes "1", the same key as the text
    // '1', and None or nan becomes "None".
    if (key.is_string()) return key.get<std::string>();
    if (key.is_null()) return "None";
    // Gives the JSON spelling, so the key True becomes "true".
    return key.dump();
  }
};

std::string failure_text(const Failure& f) { return fmt::format("{}（第 {} 个字符附近）", f.message, f.offset + 1); }

}  // namespace

Result<json::Value> parse(std::string_view text) {
  try {
    return Reader(text).document();
  } catch (const Failure& f) {
    return err(failure_text(f));
  }
}

Result<Picked> pick(std::string_view text, std::span<const std::string_view> kept,
                    std::span<const std::string_view> numbers) {
  try {
    // The reader is a temporary, and its result is moved or built out of it before a Failure or
    // the return ends its life.
    return Reader(text).picked(kept, numbers);
  } catch (const Failure& f) {
    return err(failure_text(f));
  }
}

}  // namespace zuvod::pyliteral
