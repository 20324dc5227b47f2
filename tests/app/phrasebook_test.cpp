// test-label: notes
// The phrasebook's format, the built-in book's shape, a roast's facts and
// the suggestion lists built from a small known history.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/notes/phrasebook.h"
#include "app/notes/situations.h"
#include "app/notes/suggestions.h"

namespace zuvod::phrasebook {
namespace {

using Strings = std::vector<std::string>;

// These figures pin the embedded text itself, so adding or removing a line of the book changes
// several of them together. size() counts bytes, not characters.
TEST(Phrasebook, BuiltInBookHasItsShape) {
  EXPECT_EQ(book().size(), 15156u);
  EXPECT_EQ(std::count(book().begin(), book().end(), '\n'), 255);
  auto examples = parse(book());
  ASSERT_TRUE(examples) << examples.error();
  ASSERT_EQ(examples->size(), 211u);

  // Lines are counted by kind and language. The four counts checked below, 81, 61, 38 and 31, add
  // up to the 211 lines.
  std::map<std::pair<char, bool>, int> by_kind;
  // How many lines have one, two, three or four phrases. The table agrees with the phrase total:
  // 37 + 2×114 + 3×59 + 4 = 446.
  std::map<std::size_t, int> by_length;
  std::size_t phrases = 0;
  std::set<std::string> chinese_keys, english_keys, names;
  for (const Example& e : *examples) {
    ++by_kind[{e.kind, e.english}];
    ++by_length[e.phrases.size()];
    phrases += e.phrases.size();
    for (const auto& t : e.tags) (e.english ? english_keys : chinese_keys).insert(t);
    for (const auto& p : e.phrases)
      for (const auto& n : placeholders(p)) {
        names.insert(n);
        EXPECT_EQ(e.kind, 'R') << "a cupping line names a number: " << p;
      }
  }
  EXPECT_EQ(phrases, 446u);
  EXPECT_EQ((by_kind[{'R', false}]), 81);
  EXPECT_EQ((by_kind[{'C', false}]), 61);
  EXPECT_EQ((by_kind[{'R', true}]), 38);
  EXPECT_EQ((by_kind[{'C', true}]), 31);
  EXPECT_EQ(by_length, (std::map<std::size_t, int>{{1, 37}, {2, 114}, {3, 59}, {4, 1}}));
  EXPECT_EQ(chinese_keys.size(), 41u);
  // Situations that some Chinese line covers and no English line does. The gap is pinned by name,
  // so a new one fails here, and so does filling one without updating the set.
  std::set<std::string> english_missing;
  for (const auto& k : chinese_keys)
    if (!english_keys.contains(k)) english_missing.insert(k);
  EXPECT_EQ(english_missing, (std::set<std::string>{"off_plan", "sweet_low", "clean_low"}));
  EXPECT_EQ(names.size(), 20u);

  // The order counts as well as the number, since the first and last terms are checked.
  const Strings vocabulary = terms();
  ASSERT_EQ(vocabulary.size(), 43u);
  EXPECT_EQ(vocabulary.front(), "回温点");
  EXPECT_EQ(vocabulary.back(), "放凉后");
  EXPECT_EQ(std::count_if(vocabulary.begin(), vocabulary.end(), [](auto& t) { return t.find(' ') != t.npos; }), 2);
}

TEST(Phrasebook, ParsingKeepsOrRefusesLinesAsWritten) {
  struct Case {
    std::string text;
    std::string failure;  // empty: parses
  };
  const std::vector<Case> cases = {
      {"R | |", "line 1: empty note"},
      {"# x\nR | dev_long", "line 2: needs kind | tags | note"},
      {"r | | x", "line 1: kind \"r\" is not R or C"},
      {"RC | | x", "line 1: kind \"RC\" is not R or C"},
      {"R | DEV_LONG | x", "line 1: unknown situation \"DEV_LONG\""},
      {"R | a\"b | x", "line 1: unknown situation \"a\\\"b\""},
      {"  # note\n\u3000\u3000\n \nR | | {}", "line 4: unknown number {}"},
      {"R | | { dev_time }", "line 1: unknown number { dev_time }"},
      {"R | | ok\nR | | {dtr}\nC | | {nope}", "line 3: unknown number {nope}"},
      {"R | | 发展 {dev_time", ""},
      {"R | dev_long，drop_hot,, | x", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    if (c.failure.empty()) {
      EXPECT_TRUE(parsed) << c.text << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.failure) << c.text;
    }
  }

  // The full-width comma separates tags like the ASCII one, and the empty pieces left by the
  // trailing commas are dropped.
  auto tags = parse("R | dev_long，drop_hot,, | x");
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->at(0).tags, (Strings{"dev_long", "drop_hot"}));
  // Only the first two bars divide the line; a later one belongs to the note. The carriage return
  // of a Windows line end is dropped.
  auto bar = parse("R | | a|b\r\n");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->at(0).phrases, Strings{"a|b"});
  // The language is judged over the whole note. The degree sign does not make a line Chinese, but
  // one Chinese phrase does, even after an English one.
  auto languages = parse("R | | Drop at 205°C, RoR 9.5\nC | | Sweet, 像蜂蜜");
  ASSERT_TRUE(languages);
  EXPECT_TRUE(languages->at(0).english);
  EXPECT_FALSE(languages->at(1).english);
}

TEST(Phrasebook, SplittingAndPlaceholders) {
  // A dot or comma with a digit on both sides belongs to the number, so 9.5 and 1,200 stay whole,
  // while the dot after "g" splits. In "9." and ".5" one side has no digit, so the dot separates
  // and is lost. The full-width comma splits even between digits.
  EXPECT_EQ(split("RoR 9.5，出豆 1,200 g. 好", kPhraseSeparators), (Strings{"RoR 9.5", "出豆 1,200 g", "好"}));
  EXPECT_EQ(split("9.", kPhraseSeparators), Strings{"9"});
  EXPECT_EQ(split(".5", kPhraseSeparators), Strings{"5"});
  EXPECT_EQ(split("9，5", kPhraseSeparators), (Strings{"9", "5"}));
  // Pieces are trimmed and empty ones dropped. The colon and "、" stay inside a phrase here; only
  // the wider set below splits at them.
  EXPECT_EQ(split(" 干香：坚果、焦糖 ;; ", kPhraseSeparators), Strings{"干香：坚果、焦糖"});
  EXPECT_EQ(split(" 干香：坚果、焦糖 ", kWiderSeparators), (Strings{"干香", "坚果", "焦糖"}));
  // Names come in reading order with repeats kept. A name runs from its opening brace to the next
  // closing one, so "{a{b}" gives "a{b".
  EXPECT_EQ(placeholders("{fc_time} 到 {fc_time}，{a{b}"), (Strings{"fc_time", "fc_time", "a{b"}));
  EXPECT_EQ(placeholders("{dev_time"), Strings{});
}

// A summary that states as little as possible, over which fields are laid key by key. Its
// charge_bt of 0 stands for no reading: the cases that leave it alone expect no charge_bt number.
json::Value summary_with(json::Value fields) {
  json::Value s = {{"total_time", 600}, {"charge_bt", 0}, {"deltas", json::Value::array()},
                   {"flags", json::Value::array()}};
  for (auto& [k, v] : fields.items()) s[k] = v;
  return s;
}

// With planned at 0, actual equals the difference, so a case needs to give only the key and d.
json::Value delta(const std::string& key, double d) {
  return {{"key", key}, {"label", key}, {"planned", 0}, {"actual", d}, {"delta", d}, {"unit", "s"}};
}

// Times round to the second before they are split, so 59.6 gives 1:00 and -0.3 gives -0:00.
// Temperatures drop a zero fraction (205.04 gives 205°C), percentages keep it (21.0%). In
// Fahrenheit a reading is scaled and shifted, 200 to 392, but a rate or a difference is only
// scaled: 10 to 18 and 2.0 to 3.6.
TEST(Situations, NumbersAndTagsOfARoast) {
  struct Case {
    const char* what;
    json::Value summary;
    std::optional<double> loss;
    bool english, fahrenheit;
    std::map<std::string, std::string> nums;
    std::set<std::string> tags;
  };
  // A flag's kind becomes a tag. Given twice it is still one tag, and its presence keeps on_plan
  // away although the deviation is small.
  const json::Value flag = {{"kind", "crash"}, {"t", 500}, {"text", "x"}};
  // Many rows sit on a limit. Yellow late by 19.9 s gives nothing, by 20.0 s a tag and a number. A
  // dtr of 24.0 is long, 15.0 is neither and 14.9 is short, but it is judged only when no dev_t
  // delta exists: a delta of 10 gives no tag and still silences a dtr of 26. Losses of 16.0 and
  // 11.0 are already high and low.
  const std::vector<Case> cases = {
      {"unreadable summary", json::Value::object(), std::nullopt, false, false, {}, {}},
      {"points",
       summary_with({{"charge_bt", 205.04}, {"tp", {{"t", 0}, {"bt", 90}}}, {"yellow", {{"t", 95.4}, {"bt", 150}}},
                     {"first_crack", {{"t", 600}, {"bt", 196.26}}}, {"drop", {{"t", 59.6}, {"bt", 200}}}}),
       std::nullopt, false, false,
       {{"charge_bt", "205°C"}, {"tp_time", "0:00"}, {"yellow_time", "1:35"}, {"fc_time", "10:00"},
        {"fc_bt", "196.3°C"}, {"drop_time", "1:00"}, {"drop_bt", "200°C"}},
       {}},
      {"fahrenheit and rates", summary_with({{"drop", {{"t", -0.3}, {"bt", 200}}}, {"ror_at_fc", 10}, {"dtr", 21.04}}),
       std::nullopt, false, true,
       {{"drop_time", "-0:00"}, {"drop_bt", "392°F"}, {"ror_fc", "18°F/min"}, {"dtr", "21.0%"}},
       {}},
      {"plan deltas", summary_with({{"deltas", {delta("yellow_t", 19.9), delta("fc_t", -31.2), delta("drop_bt", 2.0)}}}),
       std::nullopt, true, true, {{"fc_early", "31 s"}, {"drop_hot", "3.6°F"}}, {"fc_early", "drop_hot"}},
      {"late yellow, cool drop", summary_with({{"deltas", {delta("yellow_t", 20.0), delta("drop_bt", -2.5)}}}),
       std::nullopt, false, false, {{"yellow_late", "20 秒"}, {"drop_cool", "2.5°C"}}, {"yellow_late", "drop_cool"}},
      {"dev delta wins over dtr", summary_with({{"dtr", 26}, {"deltas", {delta("dev_t", 10)}}}), std::nullopt, false,
       false, {{"dtr", "26.0%"}}, {}},
      {"dtr alone: long", summary_with({{"dtr", 24.0}}), std::nullopt, false, false, {{"dtr", "24.0%"}}, {"dev_long"}},
      {"dtr alone: neither", summary_with({{"dtr", 15.0}}), std::nullopt, false, false, {{"dtr", "15.0%"}}, {}},
      {"dtr alone: short", summary_with({{"dtr", 14.9}}), std::nullopt, false, false, {{"dtr", "14.9%"}}, {"dev_short"}},
      {"on plan", summary_with({{"avg_abs_dev", 2.0}, {"deltas", {delta("fc_t", 1)}}}), std::nullopt, false, false, {},
       {"on_plan"}},
      {"on plan needs no flag", summary_with({{"avg_abs_dev", 2.0}, {"deltas", {delta("fc_t", 1)}}, {"flags", {flag, flag}}}),
       std::nullopt, false, false, {}, {"crash"}},
      {"off plan", summary_with({{"avg_abs_dev", 6.0}}), std::nullopt, false, false, {}, {"off_plan"}},
      {"loss high", json::Value(nullptr), 16.0, false, false, {{"loss", "16.0%"}}, {"loss_high"}},
      {"loss low", json::Value(nullptr), 11.0, false, false, {{"loss", "11.0%"}}, {"loss_low"}},
      {"loss between", json::Value(nullptr), 13.5, false, false, {{"loss", "13.5%"}}, {}},
  };
  for (const auto& c : cases) {
    const Facts f = facts(c.summary, c.loss, std::nullopt, c.english, c.fahrenheit);
    EXPECT_EQ(f.nums, c.nums) << c.what;
    EXPECT_EQ(f.tags, c.tags) << c.what;
  }
}

TEST(Situations, CuppingAddsTagsOnly) {
  // Each entry tries one rule. "crash" is a roast tag and not a cupping word, "薄荷" is unknown and
  // 3 is not text, so all three are ignored. Scores of 8 and 9.5 give high tags and 6.5 a low one;
  // 7.25 lies between, and "9" is text and not a number.
  const json::Value cupping = {
      {"liked", {"花香", "crash", "薄荷", 3}},
      {"issues", {"涩感"}},
      {"scores", {{"酸质", 8}, {"甜感", 6.5}, {"醇厚", 7.25}, {"余韵", "9"}, {"干净度", 9.5}}}};
  const Facts f = facts(json::Value(nullptr), std::nullopt, cupping, false, false);
  EXPECT_EQ(f.tags, (std::set<std::string>{"花香", "涩感", "acid_high", "sweet_low", "clean_high"}));
  EXPECT_TRUE(f.nums.empty());
  // A cupping that is not an object adds nothing and is not an error.
  EXPECT_TRUE(facts(json::Value(nullptr), std::nullopt, json::Value("text"), false, false).tags.empty());
}

TEST(Situations, FillingAndMeeting) {
  Facts f;
  f.nums = {{"fc_time", "9:30"}, {"fc_bt", "196°C"}};
  EXPECT_EQ(f.fill("一爆 {fc_time}，又是 {fc_time}"), "一爆 9:30，又是 9:30");
  // Filling is all or nothing: one unknown number gives no text at all, so a half-filled phrase is
  // never offered.
  EXPECT_EQ(f.fill("{fc_bt} {dtr}"), std::nullopt);
  EXPECT_EQ(f.fill("没有数字"), "没有数字");

  // One shared tag is enough to meet. meets_cupping asks for more: the shared tag must be a
  // cupping word, so dev fails on dev_short alone while word passes with "花香". A line without tags
  // never meets.
  const Example dev{{"dev_short"}, {"x"}, 'C', false};
  const Example word{{"dev_short", "花香"}, {"x"}, 'C', false};
  const Example untagged{{}, {"x"}, 'R', false};
  EXPECT_TRUE(meets(dev, {"dev_short"}));
  EXPECT_FALSE(meets_cupping(dev, {"dev_short", "花香"}));
  EXPECT_TRUE(meets_cupping(word, {"花香"}));
  EXPECT_FALSE(meets(untagged, {"dev_short"}));
  EXPECT_FALSE(meets(dev, {}));
}

// Keeps the order of the list, so the checks on first entries and on relative positions below are
// checks of the ranking.
std::vector<std::string> texts_of(const NotePhrases& p, const std::string& src) {
  std::vector<std::string> out;
  for (const auto& x : p.phrases)
    if (x.src == src) out.push_back(x.text);
  return out;
}

TEST(Suggestions, MinedPhrasesAndPairsAreRanked) {
  // Notes are split at the colon too, which makes "茉莉花" a phrase of its own. More frequent phrases
  // come first.
  const Strings notes = {"甜感好，余韵长：茉莉花", "甜感好，有点涩。ab，余韵长", "入口很干净，甜感好"};
  // "甜感好" three times, "余韵长" twice; "ab" (2 characters) never a phrase.
  EXPECT_EQ(phrases(notes), (Strings{"甜感好", "余韵长", "茉莉花", "有点涩", "入口很干净"}));
  // The first part is 41 characters long and is dropped whole, not cut short. The three characters
  // of "好的吧" are enough to stay.
  const Strings long_part = {std::string("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一") + "，好的吧"};
  EXPECT_EQ(phrases(long_part), Strings{"好的吧"});

  // Pairs join each part to the one after it, with no minimum length, so "ab" counts here although
  // it is never a phrase. The pair found in both notes comes first.
  auto pairs = note_pairs({"甜感好，ab，余韵长", "甜感好，ab"});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"甜感好", "ab"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"ab", "余韵长"}));
}

TEST(Suggestions, SmallKnownHistory) {
  // A loss of 14.2 lies between the two limits, so it adds a number to fill in and no tag.
  Facts f = facts(summary_with({{"dtr", 26.0}}), 14.2, std::nullopt, false, false);  // dev_long, no number
  const Strings own = {"发展偏长，颜色均匀", "发展偏长，想要更甜"};
  const Strings other = {"甜感好，像蜂蜜"};
  const Strings beans = {"耶加雪菲", "埃塞俄比亚", "埃塞俄比亚"};
  // The notes of this field and those of the other one both end up under "mine", this field's
  // first.
  const NotePhrases p = build("roast_note", own, other, beans, f, false);

  // The book's dev_long lines that need no missing number come first.
  const Strings roast = texts_of(p, "roast");
  ASSERT_FALSE(roast.empty());
  EXPECT_EQ(roast.front(), "下次早一点出豆");  // after "发展时间 {dev_time}" and "比方案长了 {dev_long}" drop out
  EXPECT_NE(std::find(roast.begin(), roast.end(), "发展偏长"), roast.end());
  // "发展偏长" is both a book phrase and the roaster's own: listed once, as "roast".
  EXPECT_EQ(std::count_if(p.phrases.begin(), p.phrases.end(), [](auto& x) { return x.text == "发展偏长"; }), 1);
  const Strings mine = texts_of(p, "mine");
  // "发展偏长" is missing although it is used twice, because the book's entry has already taken it.
  EXPECT_EQ(mine, (Strings{"颜色均匀", "想要更甜", "甜感好", "像蜂蜜"}));
  // The origin given twice is listed once.
  EXPECT_EQ(texts_of(p, "bean"), (Strings{"耶加雪菲", "埃塞俄比亚"}));
  const Strings common = texts_of(p, "common");
  EXPECT_NE(std::find(common.begin(), common.end(), "回温点"), common.end());
  EXPECT_NE(std::find(common.begin(), common.end(), "茉莉花香明显"), common.end());  // a cupping line that does not meet

  ASSERT_FALSE(p.next.empty());
  // The roaster's two pairs occur once each and keep the order of the notes.
  EXPECT_EQ(p.next[0], (std::array<std::string, 2>{"发展偏长", "颜色均匀"}));
  EXPECT_EQ(p.next[1], (std::array<std::string, 2>{"发展偏长", "想要更甜"}));
  // Book pairs follow the roaster's, only where both phrases fill.
  EXPECT_NE(std::find(p.next.begin(), p.next.end(), std::array<std::string, 2>{"发展偏长", "发展比 26.0%"}),
            p.next.end());
  for (const auto& [a, b] : p.next) EXPECT_EQ((a + b).find('{'), std::string::npos);

  // Openings: the fitting lines' first phrases that fill, the roaster's own
  // (here the same text), then an untagged data line that fills.
  EXPECT_EQ(p.starters, (Strings{"发展偏长", "失水率 14.2%"}));
}

TEST(Suggestions, NothingKnownGivesOnlyTheCommonBook) {
  // With no tags nothing can meet, so the book's lines are all "common". With no numbers a line
  // that needs one drops out.
  const NotePhrases zh = build("roast_note", {}, {}, {}, Facts{}, false);
  for (const auto& x : zh.phrases) EXPECT_EQ(x.src, "common") << x.text;
  EXPECT_TRUE(zh.starters.empty());
  for (const auto& [a, b] : zh.next) {
    EXPECT_EQ(a.find('{'), std::string::npos);
    EXPECT_EQ(b.find('{'), std::string::npos);
  }
  const Strings common = texts_of(zh, "common");
  EXPECT_NE(std::find(common.begin(), common.end(), "整体顺利"), common.end());
  EXPECT_NE(std::find(common.begin(), common.end(), "放凉后"), common.end());

  const NotePhrases en = build("cupping_note", {}, {}, {}, Facts{}, true);
  const Strings en_common = texts_of(en, "common");
  // The Chinese vocabulary is left out of the English list.
  EXPECT_EQ(std::find(en_common.begin(), en_common.end(), "回温点"), en_common.end());
  EXPECT_NE(std::find(en_common.begin(), en_common.end(), "Balanced cup"), en_common.end());
  // In English the cupping lines come before the after-roast ones.
  auto cup = std::find(en_common.begin(), en_common.end(), "Balanced cup");
  auto roast = std::find(en_common.begin(), en_common.end(), "Smooth roast");
  EXPECT_LT(cup, roast);
}

TEST(Suggestions, CuppingFieldPutsTickedWordsFirstAndAppendsRoastLines) {
  // The tags are set by hand, one from the roast and one from the cupping, to see which the
  // cupping field puts first.
  Facts f;
  f.tags = {"dev_short", "花香"};
  const NotePhrases p = build("cupping_note", {}, {}, {}, f, false);
  const Strings roast = texts_of(p, "roast");
  ASSERT_GE(roast.size(), 3u);
  EXPECT_EQ(roast[0], "茉莉花香明显");  // matched by a ticked word, ahead of the dev_short cupping lines
  // Both phrases are found under "roast", though one comes from a cupping line and the other from
  // a roast line: src says that a line fits the facts, not which kind it is.
  auto cupping_dev = std::find(roast.begin(), roast.end(), "酸质尖锐");
  auto after_roast = std::find(roast.begin(), roast.end(), "发展偏短");
  // Both must be found before their positions are compared, since end() would also come after
  // everything.
  ASSERT_NE(cupping_dev, roast.end());
  ASSERT_NE(after_roast, roast.end());
  EXPECT_LT(cupping_dev, after_roast);
  // Starters come only from the cupping lines that meet.
  EXPECT_EQ(p.starters.front(), "茉莉花香明显");
  // The roast lines added at the end are offered as phrases but never as openings.
  for (const auto& s : p.starters) EXPECT_NE(s, "发展偏短");
}

}  // namespace
}  // namespace zuvod::phrasebook
