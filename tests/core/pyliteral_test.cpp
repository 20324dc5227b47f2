// test-label: import
#include "core/pyliteral.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace zuvod {
namespace {

// Success and failure share one expected string, because outcome folds both into text. A text
// value carries its JSON quotes, as in "abc", so it can't be mistaken for an error message.
struct Case {
  std::string text;
  std::string expected;  // the value's JSON text, or the whole error message
};

// Keeps the byte position inside the error text, so a refusal that is right but reported at the
// wrong place still fails the comparison.
std::string outcome(const std::string& text) {
  auto v = pyliteral::parse(text);
  return v ? v->dump() : v.error();
}

// Depth 2 gives [[]], with the innermost list empty. At 64 the text is accepted. At 65 it is
// refused at character 65, the first bracket past the limit.
std::string brackets(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Holds no state of its own. Both TEST_P bodies below run over every Case of the two suites at the
// end, so one added line checks parse and also pick in all its surroundings.
class PyLiteral : public testing::TestWithParam<Case> {};

// ---- pick: the same reading as parse, building less ----

constexpr std::array<std::string_view, 2> kKept = {"k", "1"};
// Names are matched after a key has become text: the number key in `1: 2` lands on "1", and a bare
// None key lands on "None" just as the quoted one does.
constexpr std::array<std::string_view, 2> kNumbers = {"n", "None"};

// What pick must give, worked out from parse's value.
pyliteral::Picked picked_from(const json::Value& v) {
  // Left at its defaults this is the answer for a text that is no dict: dict false, nothing kept
  // and no number lists at all, not even empty ones.
  pyliteral::Picked out;
  if (!v.is_object()) return out;
  out.dict = true;
  // A key that is missing stays out of kept instead of appearing as null, so absence and a literal
  // None remain distinguishable.
  for (std::string_view key : kKept)
    if (const auto at = v.find(key); at != v.end()) out.kept[std::string(key)] = *at;
  for (std::string_view key : kNumbers) {
    // The slot is added before the lookup. A missing key or a value that is no list then still
    // leaves an empty vector, and list i keeps belonging to kNumbers[i].
    std::vector<double>& numbers = out.numbers.emplace_back();
    const auto at = v.find(key);
    if (at == v.end() || !at->is_array()) continue;
    // An element that is no number becomes NaN instead of being dropped, so later elements keep
    // their index: [1, None, 2.5] gives 1, NaN, 2.5.
    for (const auto& e : *at) numbers.push_back(e.is_number() ? e.get<double>() : std::nan(""));
  }
  return out;
}

// Vector equality would fail on any list with a NaN in it, since NaN equals nothing. The
// four-iterator form also reports different lengths as unequal without reading past the shorter
// list.
bool same_numbers(const std::vector<double>& a, const std::vector<double>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](double x, double y) {
    // 0.0 == -0.0 holds, so the sign bit is compared too; a lost minus sign counts as a
    // difference.
    return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
  });
}

// pick's outcome as one text, comparable with the one parse's value implies.
std::string picked_text(const Result<pyliteral::Picked>& p) {
  // A success text starts with "dict", so this prefix keeps the two outcomes from ever comparing
  // equal.
  if (!p) return "error " + p.error();
  std::string text = fmt::format("dict {} kept {} numbers", p->dict, p->kept.dump());
  for (const auto& list : p->numbers) text += fmt::format(" [{}]", fmt::join(list, ","));
  return text;
}

// Every text in every place a log's dict can hold it: whole, as a kept
// value, as a number list and an element of one, as a skipped value and as
// a key. pick must refuse what parse refuses, at the same place, and give
// what parse's value holds.
void expect_picked_as_parsed(const std::string& inner) {
  // Wrapping shifts error positions and can break a good literal: an inner text ending in "# tail"
  // comments out the closing brace. No outcome is therefore written down here; parse of the same
  // wrapped text supplies it. The last place repeats keys, to show that the later value wins.
  const std::string places[] = {inner,
                                "{'k': " + inner + "}",
                                "{'n': " + inner + ", 'k': 1}",
                                "{'n': [1, " + inner + ", 2.5]}",
                                "{'None': (" + inner + ",), 'n': 3}",
                                "{'s': " + inner + ", 'k': [1]}",
                                "{'s': [{'t': " + inner + "}], 1: 2}",
                                "{" + inner + ": 1, 'k': 2}",
                                "{'k': 1, 'k': " + inner + ", 'n': [1], 'n': " + inner + "}"};
  for (const std::string& text : places) {
    const auto parsed = pyliteral::parse(text);
    const auto picked = pyliteral::pick(text, kKept, kNumbers);
    // For a refused text the message with its position is the whole comparison. The checks below
    // would dereference a result that holds no value.
    if (!parsed) {
      EXPECT_EQ(picked_text(picked), "error " + parsed.error()) << text;
      continue;
    }
    ASSERT_TRUE(picked) << text << ": " << picked.error();
    const auto expected = picked_from(*parsed);
    EXPECT_EQ(picked->dict, expected.dict) << text;
    EXPECT_EQ(picked->kept, expected.kept) << text;
    // A dict must give two lists even when neither key occurs, any other value none. The assertion
    // also keeps the index loop below within expected.numbers.
    ASSERT_EQ(picked->numbers.size(), expected.dict ? kNumbers.size() : 0u) << text;
    for (std::size_t i = 0; i < picked->numbers.size(); ++i)
      EXPECT_TRUE(same_numbers(picked->numbers[i], expected.numbers[i])) << text << ": " << picked_text(picked);
  }
}

TEST_P(PyLiteral, ReadsOrRefuses) {
  const Case& c = GetParam();
  EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST_P(PyLiteral, PickReadsEveryPlaceAsParseDoes) { expect_picked_as_parsed(GetParam().text); }

TEST(PyLiteralPick, NumberListsAndTheKeysKept) {
  constexpr std::array<std::string_view, 1> kept = {"mode"};
  constexpr std::array<std::string_view, 2> numbers = {"timex", "temp2"};
  // A tuple counts as a number list. Of its nine elements None, True, the text, the nested list
  // and the overflowing 1e400 turn into NaN in place, while -0.0 keeps its sign. The second 'mode'
  // replaces the first.
  const auto p = pyliteral::pick(
      "{'mode': 'C', 'timex': (0, 1.5, None, True, 'x', [2], 1e400, -0.0, +7), 'temp2': 'no list', "
      "'other': [1, 2, {'deep': [3]}], 'mode': 'F'}",
      kept, numbers);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->dict);
  EXPECT_EQ(p->kept.dump(), R"({"mode":"F"})");
  ASSERT_EQ(p->numbers.size(), 2u);
  const double nan = std::nan("");
  EXPECT_TRUE(same_numbers(p->numbers[0], {0, 1.5, nan, nan, nan, nan, nan, -0.0, 7})) << picked_text(p);
  // The value of 'temp2' is text, so its slot is there but empty.
  EXPECT_TRUE(p->numbers[1].empty());

  // Keys are looked up in the outermost value alone: a dict inside a list is not searched, and the
  // call still succeeds.
  const auto listed = pyliteral::pick("[{'mode': 'C'}]", kept, numbers);
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->dict);
  EXPECT_EQ(listed->kept.dump(), "{}");
  EXPECT_TRUE(listed->numbers.empty());
}

// Values: every literal form a log may hold and how it maps.
INSTANTIATE_TEST_SUITE_P(Values, PyLiteral, testing::Values(
    Case{"{'a': 1, 'b': [1, 2.5, None, True], }", R"({"a":1,"b":[1,2.5,null,true]})"},
    Case{"{'b': 1, 'a': 2, 'b': 3}", R"({"a":2,"b":3})"},
    Case{"{1: 'x', None: 'y', True: 'z', False: 0, 2.5: 1}", R"({"1":"x","2.5":1,"None":"y","false":0,"true":"z"})"},
    Case{"(1)", "[1]"},
    Case{"()", "[]"},
    Case{"[(1, 2), [], {}]", "[[1,2],[],{}]"},
    Case{"1_000", "1000"},
    Case{"007", "7"},
    Case{"9223372036854775807", "9223372036854775807"},
    Case{"-9223372036854775808", "-9223372036854775808"},
    Case{"9223372036854775808", "9.223372036854776e+18"},
    Case{"[1e400, -1e400, 1e-400]", "[null,null,0.0]"},
    Case{"[.5, 5., 1.5e3, 2E-2, +4, -0.25]", "[0.5,5.0,1500.0,0.02,4,-0.25]"},
    Case{"[-inf, nan, NaN, -Infinity, +None, inf]", "[null,null,null,null,null,null]"},
    Case{"[+True, False]", "[true,false]"},
    Case{"'a' \"b\"  'c'", R"("abc")"},
    Case{"'''x\n'y\"'''", R"("x\n'y\"")"},
    Case{"\"\"\"\"\"\"", R"("")"},
    Case{"''", R"("")"},
    Case{"r'\\n'", R"("\\n")"},
    Case{"[b'x', u'y', rb'\\z', BR'q']", R"(["x","y","\\z","q"])"},
    Case{"'\\u4e2d'", R"("中")"},
    Case{"'\\ud83d\\ude00'", "\"\xF0\x9F\x98\x80\""},
    Case{"'\\ud800x'", "\"\xEF\xBF\xBDx\""},
    Case{"'\\ude00'", "\"\xEF\xBF\xBD\""},
    Case{"'\\U0010FFFF\\U00110000'", "\"\xF4\x8F\xBF\xBF\xEF\xBF\xBD\""},
    Case{"'\\x41\\101\\q'", R"("AA\\q")"},
    Case{"'\\a\\b\\f\\n\\r\\t\\v\\\\\\'\\\"'", R"("\u0007\b\f\n\r\t\u000b\\'\"")"},
    Case{"'a\\\nb'", R"("ab")"},
    Case{"'\\777'", "\"\xC7\xBF\""},
    Case{"'中文'", R"("中文")"},
    Case{"# head\n {'a': 1} # tail", R"({"a":1})"},
    Case{"\t\r\n[1 ,\n 2 # two\n ]\n", "[1,2]"},
    Case{brackets(64), brackets(64)},
    Case{"(" + brackets(63) + ",)", brackets(64)}));

// Refusals: message and position (bytes, 1-based).
INSTANTIATE_TEST_SUITE_P(Errors, PyLiteral, testing::Values(
    Case{"", "文件不完整（第 1 个字符附近）"},
    Case{"  # only a comment", "文件不完整（第 19 个字符附近）"},
    Case{"{(1, 2): 0}", "字典的键不是文字或数字（第 8 个字符附近）"},
    Case{"{'a' 1}", "字典里缺少冒号（第 6 个字符附近）"},
    Case{"{'a': 1 'b': 2}", "字典没有正确结束（第 9 个字符附近）"},
    Case{"{'a': 1", "字典没有正确结束（第 8 个字符附近）"},
    Case{"(1, 2]", "列表没有正确结束（第 6 个字符附近）"},
    Case{"[1, 2", "列表没有正确结束（第 6 个字符附近）"},
    Case{"[0x1F]", "列表没有正确结束（第 3 个字符附近）"},
    Case{brackets(65), "嵌套太深（第 65 个字符附近）"},
    Case{"{'k': " + brackets(64) + "}", "嵌套太深（第 70 个字符附近）"},
    Case{"-True", "不认识的写法（第 6 个字符附近）"},
    Case{"-b'x'", "不认识的写法（第 6 个字符附近）"},
    Case{"true", "不认识的写法（第 1 个字符附近）"},
    Case{"[null]", "不认识的写法（第 2 个字符附近）"},
    Case{"- 5", "数字写得不对（第 2 个字符附近）"},
    Case{"1.2.3", "数字写得不对（第 6 个字符附近）"},
    Case{"[1e]", "数字写得不对（第 4 个字符附近）"},
    Case{"['a' r'b']", "列表没有正确结束（第 6 个字符附近）"},
    Case{"'a\nb'", "文字没有结束（第 3 个字符附近）"},
    Case{"r'a\nb'", "文字没有结束（第 4 个字符附近）"},
    Case{"'abc", "文字没有结束（第 5 个字符附近）"},
    Case{"'\xE4\xB8\xAD\xE6\x96\x87", "文字没有结束（第 8 个字符附近）"},
    Case{"'abc\\", "文字没有结束（第 6 个字符附近）"},
    Case{"'''abc''", "文字没有结束（第 9 个字符附近）"},
    Case{"'\\u12'", "转义不完整（第 4 个字符附近）"},
    Case{"['\\u12']", "转义里不是十六进制数（第 5 个字符附近）"},
    Case{"'\\xZZ'", "转义里不是十六进制数（第 4 个字符附近）"},
    Case{"'\\x4\xE4\xB8\xAD'", "转义不完整（第 4 个字符附近）"},
    Case{"'\xFF'", "文字不是 UTF-8（第 4 个字符附近）"},
    Case{"\xEF\xBB\xBF{}", "不认识的写法（第 1 个字符附近）"},
    Case{"@", "不认识的写法（第 1 个字符附近）"},
    Case{"{} # fine\nx", "文件末尾有多余的内容（第 11 个字符附近）"},
    Case{"{} extra", "文件末尾有多余的内容（第 4 个字符附近）"},
    Case{"{'a': [1, 2}", "列表没有正确结束（第 12 个字符附近）"},
    Case{"{[1, @]: 2}", "不认识的写法（第 6 个字符附近）"},
    Case{"{-[1]: 2}", "数字写得不对（第 3 个字符附近）"},
    Case{"[1, {'x' 2}]", "字典里缺少冒号（第 10 个字符附近）"}));

}  // namespace
}  // namespace zuvod
