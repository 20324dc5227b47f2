// test-label: advisor
// The advisor's reply checks on their own: texts cut to their limits, refs
// resolved exactly, the week plan, the purchase advice and the brief
// checked against a small data block, and when the weekly brief is due.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/advisor/brief.h"
#include "app/advisor/purchase.h"
#include "app/advisor/week.h"
#include "core/unitext.h"

namespace zuvod {
namespace {

using advisor::Problems;
using std::chrono::system_clock;

// Repeats a whole piece, so a multi-byte character is never split and n counts characters when the
// piece is one character.
std::string repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// b1: 2,500 g green, 15 % loss, rests 7 days. b2: no green line, no loss,
// no rest. b10 sorts between them.
advisor::AdvisorFacts block() {
  // The fields of a ref are green stock, loss percent, bean id, name and rest days, in that order.
  // Two of the three beans have no known loss, and b2 has no known stock either.
  advisor::AdvisorFacts f;
  // The tests' date limits follow from this day: the week plan may use 16 to 22 December, and a
  // purchase may be due up to 16 December of the next year.
  f.today = date::year{2026} / 12 / 16;
  f.capacity_g = 1000;
  f.refs["b1"] = {2500.0, 15.0, "bean-1", "Yirga", 7};
  f.refs["b2"] = {std::nullopt, std::nullopt, "bean-2", "Huila", 0};
  f.refs["b10"] = {300.0, std::nullopt, "bean-10", "Sidamo", 3};
  return f;
}

// Gives an empty list when the parse succeeded, so comparing with an expected problem fails
// cleanly. The tests that stream element 0 evaluate it only after the check for a plan has failed,
// when there is a problem list to read.
template <class T>
Problems problems_of(const advisor::Checked<T>& checked) {
  if (auto* p = std::get_if<Problems>(&checked)) return *p;
  return {};
}

// Trimming covers the ideographic space and the no-break space as well as ASCII blanks. The
// ellipsis counts towards the limit: 121 characters with a limit of 120 become 119 plus the
// ellipsis, while exactly 120 stay as they are. A value that is not a string gives an empty text,
// not an error.
TEST(AdvisorText, TrimsAndCutsInCharacters) {
  const std::string s120 = repeat("豆", 120);
  struct Case {
    json::Value value;
    std::size_t max;
    std::string want;
  } cases[] = {
      {" \u3000\u00a0 浅烘 \t", 10, "浅烘"},
      {repeat("豆", 121), 120, repeat("豆", 119) + "…"},
      {s120, 120, s120},
      {"\u3000 \u3000", 5, ""},
      {42, 5, ""},
      {json::Value::array({"a"}), 5, ""},
      {nullptr, 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(advisor::text(c.value, c.max), c.want) << c.value.dump();

  // Blank and non-string entries are dropped without a trace, and no more than the first
  // argument's number of texts is kept. An object in place of a list gives an empty result.
  EXPECT_EQ(advisor::texts(json::Value::array({"一", "", "   ", 7, "二"}), 4, 10), (std::vector<std::string>{"一", "二"}));
  EXPECT_EQ(advisor::texts(json::Value::array({"1", "2", "3", "4", "5", "6"}), 4, 10),
            (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_TRUE(advisor::texts(json::Value{{"a", "b"}}, 4, 10).empty());
}

// There is no trimming and no case folding, so " b1" is a different ref, and the message quotes it
// with its space. A number has no text to quote, which leaves the brackets empty. A miss adds one
// problem to the caller's list and returns nothing, so the caller can go on to the next entry.
TEST(AdvisorBeanRef, MatchesExactlyAndNamesWhatWasGiven) {
  const auto f = block();
  struct Case {
    json::Value ref;
    std::string problem;  // empty: found
  } cases[] = {
      {"b1", ""},
      {"B1", "ref「B1」不在 beans 里，只能用给出的 ref"},
      {" b1", "ref「 b1」不在 beans 里，只能用给出的 ref"},
      {1, "ref「」不在 beans 里，只能用给出的 ref"},
  };
  for (const auto& c : cases) {
    Problems problems;
    auto found = advisor::bean_ref(f.refs, c.ref, problems);
    if (c.problem.empty()) {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->second.bean_id, "bean-1");
      EXPECT_TRUE(problems.empty());
    } else {
      EXPECT_FALSE(found);
      EXPECT_EQ(problems, Problems{c.problem});
    }
  }
}

// Apart from reason, the arguments are pasted in as JSON, so a string needs its own quotes. That
// makes it possible to send batches as the string "2". Doubled braces are how fmt writes a single
// one.
std::string roast(const std::string& ref, const std::string& day, const std::string& batches,
                  const std::string& batch_g, const std::string& reason = "r") {
  return fmt::format(R"({{"ref":{},"day":{},"batches":{},"batch_g":{},"reason":"{}"}})", ref, day, batches, batch_g,
                     reason);
}
// Puts prose before and after the object, so these cases also require the parser to find the JSON
// inside a longer reply. The default rest supplies the summary, without which a plan is refused.
std::string week_reply(const std::vector<std::string>& roasts, const std::string& rest = R"("summary":"这周烘两支")") {
  std::string list;
  for (const auto& r : roasts) list += (list.empty() ? "" : ",") + r;
  return fmt::format(R"(好的：{{"roasts":[{}],{}}} 完)", list, rest);
}

// Both ends of the seven-day window count. A time after the ten date characters is ignored, but
// slashes or a one-digit day are refused. Batches are rounded before the check: 0.6 becomes 1 and
// 20.4 becomes 20, while 20.5 becomes 21 and is too many. The batch weight is checked before
// rounding, so 49.9 fails although it would round to 50.
TEST(ParseWeek, EntriesOutOfRangeAreProblemsNamingTheLimits) {
  // One message covers the day, the batches and the weight, whichever is wrong, so an entry yields
  // a single problem.
  const std::string bad = "b1：day 要在 2026-12-16 到 2026-12-22 之间，batches 是 1 到 20 锅，batch_g 在 50 到 1000 g 之间";
  struct Case {
    std::string entry;
    bool ok;
  } cases[] = {
      {roast(R"("b1")", R"("2026-12-16")", "1", "500"), true},
      {roast(R"("b1")", R"("2026-12-22")", "1", "500"), true},
      {roast(R"("b1")", R"("2026-12-15")", "1", "500"), false},
      {roast(R"("b1")", R"("2026-12-23")", "1", "500"), false},
      {roast(R"("b1")", R"("2026-12-18T09:00:00Z")", "1", "500"), true},
      {roast(R"("b1")", R"("2026/12/18")", "1", "500"), false},
      {roast(R"("b1")", R"("2026-12-1")", "1", "500"), false},
      {roast(R"("b1")", R"("2026-12-18")", "0.6", "500"), true},
      {roast(R"("b1")", R"("2026-12-18")", "20.4", "50"), true},
      {roast(R"("b1")", R"("2026-12-18")", "20.5", "50"), false},
      {roast(R"("b1")", R"("2026-12-18")", "0", "500"), false},
      {roast(R"("b1")", R"("2026-12-18")", R"("2")", "500"), false},
      {roast(R"("b1")", R"("2026-12-18")", "1", "49.9"), false},
      {roast(R"("b1")", R"("2026-12-18")", "1", "1000"), true},
      {roast(R"("b1")", R"("2026-12-18")", "1", "1000.1"), false},
  };
  for (const auto& c : cases) {
    const auto got = advisor::parse_week(week_reply({c.entry}), block());
    if (c.ok) {
      EXPECT_TRUE(std::holds_alternative<advisor::WeekPlan>(got)) << c.entry << ": " << problems_of(got)[0];
    } else {
      EXPECT_EQ(problems_of(got), Problems{bad}) << c.entry;
    }
  }
  // With a capacity below the 50 g minimum, the upper limit is raised to 50 instead of leaving an
  // impossible range. Then exactly 50 g passes and 51 g does not. b2 is used because its stock is
  // unknown and cannot interfere.
  auto small = block();
  small.capacity_g = 40;
  EXPECT_TRUE(std::holds_alternative<advisor::WeekPlan>(
      advisor::parse_week(week_reply({roast(R"("b2")", R"("2026-12-18")", "1", "50")}), small)));
  EXPECT_EQ(problems_of(advisor::parse_week(week_reply({roast(R"("b2")", R"("2026-12-18")", "1", "51")}), small)),
            Problems{"b2：day 要在 2026-12-16 到 2026-12-22 之间，batches 是 1 到 20 锅，batch_g 在 50 到 50 g 之间"});
}

// For b1, 2 batches of 500 g need 1000 g green, a 15 % loss leaves 850 g, and 7 days of rest after
// the 17th give the 24th. For b2 the batch is rounded first, 500.5 to 501, and then doubled to
// 1002; rounding the product would give 1001. Without a known loss there is no roasted weight, and
// with no rest it is ready the same day.
TEST(ParseWeek, ComputesWeightsAndReadyDaysAndSortsByDay) {
  const auto got = advisor::parse_week(
      week_reply({roast(R"("b2")", R"("2026-12-19")", "2", "500.5", "三"), roast(R"("b1")", R"("2026-12-17")", "2", "500"),
                  roast(R"("b2")", R"("2026-12-19")", "1", "300", "三之二")},
                 R"("summary":")" + repeat("周", 130) + R"(","skip":[{"ref":"b10","reason":" 缺货 "}],"warnings":["w"])"),
      block());
  ASSERT_TRUE(std::holds_alternative<advisor::WeekPlan>(got)) << problems_of(got)[0];
  const auto& plan = std::get<advisor::WeekPlan>(got);
  ASSERT_EQ(plan.roasts.size(), 3u);
  const auto& first = plan.roasts[0];
  EXPECT_EQ(first.bean_id, "bean-1");
  EXPECT_EQ(first.name, "Yirga");
  EXPECT_EQ(first.day, "2026-12-17");
  EXPECT_EQ(first.green_g, 1000);
  EXPECT_EQ(first.roasted_g, 850);
  EXPECT_EQ(first.ready_on, "2026-12-24");
  // The sort by day must be stable, or the two roasts of the 19th could swap places.
  EXPECT_EQ(plan.roasts[1].reason, "三") << "one day's roasts keep the reply's order";
  EXPECT_EQ(plan.roasts[1].batch_g, 501);
  EXPECT_EQ(plan.roasts[1].green_g, 1002);
  EXPECT_EQ(plan.roasts[1].roasted_g, std::nullopt);
  EXPECT_EQ(plan.roasts[1].ready_on, "2026-12-19");
  EXPECT_EQ(plan.roasts[2].reason, "三之二");
  EXPECT_EQ(plan.summary, repeat("周", 119) + "…");
  ASSERT_EQ(plan.skip.size(), 1u);
  EXPECT_EQ(plan.skip[0].bean_id, "bean-10");
  EXPECT_EQ(plan.skip[0].reason, "缺货");
  EXPECT_EQ(plan.warnings, std::vector<std::string>{"w"});
}

// The need is added up per bean over the whole week: 1500 g and 1000 g each fit the stock alone,
// but together make 2500 g. A stock of 2499 g is short by exactly the allowed gram, and 2498.9 g
// is short by 1.1 g.
TEST(ParseWeek, GreenStockHasAOneGramMargin) {
  struct Case {
    double stock;
    bool ok;
  } cases[] = {{2500, true}, {2499, true}, {2498.9, false}};
  for (const auto& c : cases) {
    auto f = block();
    f.refs["b1"].green_g = c.stock;
    const auto got = advisor::parse_week(week_reply({roast(R"("b1")", R"("2026-12-17")", "3", "500"),
                                                     roast(R"("b1")", R"("2026-12-20")", "2", "500")}),
                                         f);
    if (c.ok) {
      EXPECT_TRUE(std::holds_alternative<advisor::WeekPlan>(got)) << c.stock;
    } else {
      EXPECT_EQ(problems_of(got),
                Problems{"b1 一共要 2500 g 生豆，库存只有 2498.9 g：少排几锅，或者放进 skip 说明要先补货"});
    }
  }
}

// Parsing does not stop at the first fault. Problems of single entries come first in the reply's
// order, then the stock totals, then the summary, which is why b10 is reported before b1 although
// it comes later in the list. The b2 entries raise nothing, since a bean with unknown stock has no
// total to exceed.
TEST(ParseWeek, CollectsEveryProblemInOrderAndIgnoresTheTail) {
  std::vector<std::string> forty(40, roast(R"("b2")", R"("2026-12-17")", "1", "100"));
  forty[0] = roast(R"("b9")", R"("2026-12-17")", "1", "100");
  forty[1] = roast(R"("b1")", R"("2026-12-17")", "6", "500");  // 3,000 g of a 2,500 g stock
  forty[2] = roast(R"("b10")", R"("2030-01-01")", "1", "100");
  forty.push_back(roast(R"("b1")", R"("bad")", "1", "1"));  // the 41st: never looked at
  std::string skip = R"("skip":[)";
  // Twenty good entries fill the skip list up to its limit, so the unknown ref that follows as the
  // 21st must not appear among the problems.
  for (int i = 0; i < 20; ++i) skip += R"({"ref":"b2"},)";
  skip += R"({"ref":"nope"}],"summary":"  "})";
  // Drops the closing brace, because week_reply adds one of its own after the rest.
  skip = skip.substr(0, skip.size() - 1);
  const auto got = advisor::parse_week(week_reply(forty, skip + R"(,"x":1)"), block());
  EXPECT_EQ(problems_of(got),
            (Problems{"ref「b9」不在 beans 里，只能用给出的 ref",
                      "b10：day 要在 2026-12-16 到 2026-12-22 之间，batches 是 1 到 20 锅，batch_g 在 50 到 1000 g 之间",
                      "b1 一共要 3000 g 生豆，库存只有 2500 g：少排几锅，或者放进 skip 说明要先补货",
                      "summary 不能为空"}));
  // A reply with no object at all gives just this one problem. A missing roasts list, on the other
  // hand, is a valid plan with nothing to roast, as long as there is a summary.
  EXPECT_EQ(problems_of(advisor::parse_week("没有对象", block())), Problems{"AI 没有返回 JSON"});
  const auto empty = advisor::parse_week(R"({"summary":"不用烘"})", block());
  ASSERT_TRUE(std::holds_alternative<advisor::WeekPlan>(empty));
  EXPECT_TRUE(std::get<advisor::WeekPlan>(empty).roasts.empty());
}

// The ref is quoted here, but the action is raw JSON so that a null can be sent. Extra must begin
// with its own comma, because it is pasted straight after the action.
std::string buy(const std::string& ref, const std::string& action, const std::string& extra = "") {
  return fmt::format(R"({{"ref":"{}","action":{}{}, "reason":"理由"}})", ref, action, extra);
}
// The notes always include an empty one, which a successful parse has to drop.
advisor::Checked<advisor::PurchasePlan> purchase(const std::vector<std::string>& items,
                                                 const std::string& summary = R"("summary":"先补 b1")") {
  std::string list;
  for (const auto& i : items) list += (list.empty() ? "" : ",") + i;
  return advisor::parse_purchase(fmt::format(R"({{"items":[{}],{},"notes":["n1","","n2"]}})", list, summary), block());
}

// The amount is rounded to one decimal: 2.25 becomes 2.3, and 0.04 becomes 0 and is refused. The
// upper limit holds before rounding, since 1000.01 would otherwise pass as 1000. The last allowed
// day is one year after today, 2027-12-16. A day already past is not refused but moved up to
// today, so January 2026 becomes 2026-12-16.
TEST(ParsePurchase, BuyNeedsAnAmountAndADayWithinAYear) {
  const std::string bad = "b1 建议买，要给出 0 到 1000 之间的 kg，和一年内 YYYY-MM-DD 格式的 by";
  struct Case {
    std::string extra;
    std::optional<double> kg;  // none: refused
    std::string by;
  } cases[] = {
      {R"(,"kg":1000,"by":"2026-12-20")", 1000, "2026-12-20"},
      {R"(,"kg":0,"by":"2026-12-20")", std::nullopt, ""},
      {R"(,"kg":0.04,"by":"2026-12-20")", std::nullopt, ""},
      {R"(,"kg":1000.01,"by":"2026-12-20")", std::nullopt, ""},
      {R"(,"kg":2.25,"by":"2026-12-20")", 2.3, "2026-12-20"},
      {R"(,"kg":"2","by":"2026-12-20")", std::nullopt, ""},
      {R"(,"kg":2,"by":"2027-12-16")", 2, "2027-12-16"},
      {R"(,"kg":2,"by":"2027-12-17")", std::nullopt, ""},
      {R"(,"kg":2,"by":"2026-01-05T10:00:00Z")", 2, "2026-12-16"},
      {R"(,"kg":2,"by":"2026-12-20T10:00:00Z")", 2, "2026-12-20"},
      {R"(,"kg":2)", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto got = purchase({buy("b1", R"("buy")", c.extra)});
    // A refused case holds problems and no plan, so the loop must move on before std::get, which
    // would throw.
    if (!c.kg) {
      EXPECT_EQ(problems_of(got), Problems{bad}) << c.extra;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<advisor::PurchasePlan>(got)) << c.extra;
    const auto& item = std::get<advisor::PurchasePlan>(got).items.at(0);
    EXPECT_EQ(item.kg, c.kg) << c.extra;
    EXPECT_EQ(item.by, c.by) << c.extra;
  }
}

// Amount and day belong to buying only: the wait item brings both and loses them. For a repeated
// bean the first item wins, so "stop" does not replace "wait".
TEST(ParsePurchase, ActionsRefsAndDuplicates) {
  const auto got = purchase({buy("b2", R"("wait")", R"(,"kg":3,"by":"2026-12-20")"), buy("b2", R"("stop")"),
                             buy("b10", R"("use_first")")});
  ASSERT_TRUE(std::holds_alternative<advisor::PurchasePlan>(got));
  const auto& plan = std::get<advisor::PurchasePlan>(got);
  ASSERT_EQ(plan.items.size(), 2u) << "a later item of the same bean is dropped";
  EXPECT_EQ(plan.items[0].bean_id, "bean-2");
  EXPECT_EQ(plan.items[0].name, "Huila");
  EXPECT_EQ(plan.items[0].action, "wait");
  EXPECT_EQ(plan.items[0].kg, std::nullopt);
  EXPECT_EQ(plan.items[0].by, std::nullopt);
  EXPECT_EQ(plan.items[1].action, "use_first");
  EXPECT_EQ(plan.notes, (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(plan.lead_days, 0);

  // Actions are matched with their case, so "Buy" is as wrong as null. Problems follow the order
  // of the items, and the missing summary comes last.
  EXPECT_EQ(problems_of(purchase({buy("b1", R"("Buy")"), buy("b9", R"("stop")"), buy("b2", "null")}, R"("x":1)")),
            (Problems{"b1 的 action 只能是 buy、wait、use_first 或 stop", "ref「b9」不在 beans 里，只能用给出的 ref",
                      "b2 的 action 只能是 buy、wait、use_first 或 stop", "summary 不能为空"}));

  // The limit of 15 counts items as they arrive, before duplicates are dropped: fifteen entries
  // for b2 shrink to one item but still use up the limit. If any of the last five were read, its
  // unknown ref would be a problem.
  std::vector<std::string> twenty(15, buy("b2", R"("stop")"));
  for (int i = 0; i < 5; ++i) twenty.push_back(buy("b9", R"("stop")"));
  EXPECT_TRUE(std::holds_alternative<advisor::PurchasePlan>(purchase(twenty))) << "only 15 items are looked at";
}

TEST(ParseBrief, HeadlineIsRequiredAndListsAreCut) {
  struct Case {
    std::string headline;  // JSON
    std::string want;      // empty: the headline problem
  } cases[] = {
      {"\"" + repeat("周", 80) + "\"", repeat("周", 80)},
      {"\"" + repeat("周", 81) + "\"", repeat("周", 79) + "…"},
      {"\"\u3000 \"", ""},
      {"3", ""},
  };
  for (const auto& c : cases) {
    const auto got = advisor::parse_brief(
        R"(这是简报 {"headline":)" + c.headline +
        R"(,"highlights":["1","","2","3","","4","5","6"],"todo":"一件事","figures":{"green_g":99},"emailed_at":"x"} 完)");
    if (c.want.empty()) {
      EXPECT_EQ(problems_of(got), Problems{"headline 不能为空"}) << c.headline;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<advisor::Brief>(got)) << c.headline;
    const auto& brief = std::get<advisor::Brief>(got);
    EXPECT_EQ(brief.headline, c.want);
    EXPECT_EQ(brief.highlights, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_TRUE(brief.todo.empty());
    EXPECT_EQ(brief.figures, advisor::Figures{}) << "the reply's own figures are ignored";
    EXPECT_EQ(brief.emailed_at, std::nullopt);
  }
  EXPECT_EQ(problems_of(advisor::parse_brief(R"({"highlights":["a"]})")), Problems{"headline 不能为空"});
}

// Only the stamp and the headline are given besides a partial figures object, and the rest takes
// its defaults. The week stored under "this" is read into this_week. The second text lacks ms and
// is refused, so the stamp has no default to fall back on.
TEST(StoredBrief, ReadsWithDefaultsAndNeedsTheStamp) {
  const auto read = advisor::read_brief(R"({"created_at":"2026-12-14T08:00:00Z","model":"m","ms":5,"headline":"h",)"
                                        R"("figures":{"this":{"roasts":3}},"extra":{"a":1}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->stamp.created_at, "2026-12-14T08:00:00Z");
  EXPECT_EQ(read->brief.headline, "h");
  EXPECT_EQ(read->brief.figures.this_week.roasts, 3);
  EXPECT_EQ(read->brief.figures.green_value, std::nullopt);
  EXPECT_TRUE(read->brief.todo.empty());
  // Writing is not a copy of what was read: the missing keys are filled in, unknown amounts become
  // null, and the unknown key "extra" is gone.
  EXPECT_EQ(advisor::brief_text(*read),
            R"({"created_at":"2026-12-14T08:00:00Z","model":"m","ms":5,"headline":"h","highlights":[],"attention":[],)"
            R"("todo":[],"figures":{"from":"","to":"","this":{"roasts":3,"green_used_g":0.0,"roasted_g":0.0,"out_g":{},)"
            R"("received_g":0.0,"spent":null},"last":{"roasts":0,"green_used_g":0.0,"roasted_g":0.0,"out_g":{},)"
            R"("received_g":0.0,"spent":null},"green_g":0.0,"green_value":null,"roasted_g":0.0,"ready_g":0.0,)"
            R"("currency":""},"emailed_at":null,"email_error":null})");
  EXPECT_FALSE(advisor::read_brief(R"({"created_at":"2026-12-14T08:00:00Z","model":"m","headline":"h"})"));
  EXPECT_FALSE(advisor::read_brief(R"({"created_at":"x","model":"m","ms":1,"headline":7})"));
}

// The sizes are UTF-8 bytes; the brief prompt has 964 bytes but 454 characters. The headings are
// searched with the line breaks around them, so a mention inside a sentence does not count.
TEST(AdvisorPrompts, BuiltInTextsHaveTheirSizeAndSections) {
  EXPECT_EQ(advisor::kWeekPrompt.size(), 1450u);
  EXPECT_EQ(advisor::kPurchasePrompt.size(), 1354u);
  EXPECT_EQ(advisor::kBriefPrompt.size(), 964u);
  EXPECT_EQ(unitext::char_count(advisor::kBriefPrompt), 454u);
  for (auto heading : {"\n## 采购怎么算\n", "\n## 输出\n"})
    EXPECT_NE(advisor::kPurchasePrompt.find(heading), std::string_view::npos) << heading;
  for (auto heading : {"\n## 怎么写\n", "\n## 输出\n"})
    EXPECT_NE(advisor::kBriefPrompt.find(heading), std::string_view::npos) << heading;
}

system_clock::time_point at(const std::string& rfc3339) {
  std::tm tm{};
  strptime(rfc3339.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return system_clock::from_time_t(timegm(&tm));
}

// Both limits are inclusive: exactly 7 days since the brief or 6 hours since the try is due. 12:00
// at +08:00 is 04:00 UTC, 8 hours ago; ignoring the offset would make it this very moment and not
// due. A stamp months ahead counts as absent, because otherwise it would hold back the brief until
// that date.
TEST(WeeklyBriefDue, AWeekAfterTheLastBriefAndSixHoursAfterTheLastTry) {
  const auto now = at("2026-12-16T12:00:00Z");
  using O = std::optional<std::string>;
  struct Case {
    bool on;
    O brief, tried;
    bool due;
    const char* why;
  } cases[] = {
      {true, std::nullopt, std::nullopt, true, "never made, never tried"},
      {false, std::nullopt, std::nullopt, false, "switched off"},
      {true, O("2026-12-09T13:00:00Z"), std::nullopt, false, "6 days 23 hours old"},
      {true, O("2026-12-09T12:00:00Z"), std::nullopt, true, "7 days old"},
      {true, O("not a time"), std::nullopt, true, "unreadable counts as old"},
      {true, O("2026-12-16T18:00:00Z"), std::nullopt, false, "hours ahead count as recent"},
      {true, O("2027-03-01T00:00:00Z"), std::nullopt, true, "months ahead count as absent"},
      {true, std::nullopt, O("2026-12-16T06:00:01Z"), false, "tried under 6 hours ago"},
      {true, std::nullopt, O("2026-12-16T06:00:00Z"), true, "tried 6 hours ago"},
      {true, std::nullopt, O("2026-12-16T12:00:00+08:00"), true, "an offset is read"},
      {true, std::nullopt, O("2099-01-01T00:00:00Z"), true, "a try far ahead counts as absent"},
  };
  // The switch, the last brief and the last try go in by position; the two times share one type,
  // so swapping them would still compile.
  for (const auto& c : cases)
    EXPECT_EQ(advisor::weekly_brief_due({c.on, c.brief, c.tried}, now), c.due) << c.why;
}

}  // namespace
}  // namespace zuvod
