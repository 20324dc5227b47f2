// test-label: ai
// The AI summary of the statistics: the context the gateway reads, the
// reply cut to a bounded summary, and the command through the dispatcher
// against a loopback gateway on a real SQLite file. Each test runs in its
// own process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/analysis/summary.h"
#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/commands/prefs.h"
#include "app/dispatch.h"
#include "app/store/roasts.h"
#include "core/summary.h"
#include "fixtures/fake_gateway.h"

namespace zuvod {
namespace {

using analysis::AnalysisFilter;
using analysis::AnalysisSummary;
using analysis::Note;
using app_testing::deliver;
using app_testing::Harness;
using nlohmann::json;
using testing_support::FakeGateway;
using testing_support::refusal;
using testing_support::streamed;
using testing_support::streamed_pieces;

// Counts copies of the piece, not bytes, so multi-byte text is never split: 130 copies of "字" are
// 130 characters but 390 bytes of UTF-8.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The ellipsis counts towards the limit: 130 characters at a limit of 120 become 119 plus "…",
// while exactly 120 pass untouched. Trimming also takes the ideographic space U+3000 and the
// no-break space U+00A0, and text made of blanks alone ends up empty.
TEST(SummaryClip, TrimsAndCutsInCharacters) {
  const struct {
    std::string text;
    std::size_t limit;
    std::string clipped;
  } cases[] = {
      {repeat("字", 130), 120, repeat("字", 119) + "…"},
      {repeat("字", 120), 120, repeat("字", 120)},
      {"  字  ", 120, "字"},
      {"\u3000\t title \n\u00a0", 60, "title"},
      {" \u3000 ", 60, ""},
      {"abcdef", 3, "ab…"},
  };
  for (const auto& c : cases) EXPECT_EQ(analysis::clip(c.text, c.limit), c.clipped) << c.text;
}

// A note needs an object whose title and detail are both strings. Blanks are trimmed before the
// test for emptiness, so a title of spaces gives no note, and unknown keys such as "x" are
// ignored.
TEST(SummaryNote, NeedsTwoTextsThatStayNonEmpty) {
  const struct {
    const char* value;
    std::optional<Note> note;
  } cases[] = {
      {R"({"title":" 节奏 ","detail":"一爆 8 分钟","x":1})", Note{"节奏", "一爆 8 分钟"}},
      {R"({"title":3,"detail":"d"})", std::nullopt},
      {R"({"title":"t"})", std::nullopt},
      {R"({"title":" \u3000","detail":"d"})", std::nullopt},
      {R"({"title":"t","detail":""})", std::nullopt},
      {R"(["t","d"])", std::nullopt},
      {R"("t")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(analysis::note_from(json::parse(c.value)), c.note) << c.value;
  // Both texts are one character over their limit, 60 for the title and 400 for the detail; the
  // result keeps 59 and 399 characters plus the ellipsis.
  const auto long_note = analysis::note_from(json{{"title", repeat("题", 61)}, {"detail", repeat("详", 401)}});
  ASSERT_TRUE(long_note);
  EXPECT_EQ(long_note->title, repeat("题", 59) + "…");
  EXPECT_EQ(long_note->detail, repeat("详", 399) + "…");
}

// The number in title and detail shows which entries survived a cut and in what order.
json note(int i) { return {{"title", fmt::format("t{}", i)}, {"detail", fmt::format("d{}", i)}}; }

TEST(SummaryParse, KeepsWhatIsUsableUpToTheLimits) {
  json eight = json::array();
  for (int i = 1; i <= 8; ++i) eight.push_back(note(i));
  // The three unusable entries come first on purpose. The limit of six applies to the usable ones:
  // t1 to t6 are kept and t7 is dropped. Cutting the raw list at six would leave only t1 to t3.
  json mixed = json::array({json{{"title", 1}, {"detail", "d"}}, json{{"title", "t"}}, json{{"title", "  "}, {"detail", "d"}}});
  for (int i = 1; i <= 7; ++i) mixed.push_back(note(i));
  const json reply = {{"headline", "  好  "},
                      {"observations", mixed},
                      {"suggestions", eight},
                      {"caveats", json::array({"一", 2, "   ", "二", "三", "四", "五"})},
                      {"mood", "ignored"}};
  // The object sits inside prose and a code fence, so the parser has to find it in the text and
  // ignore what surrounds it.
  auto parsed = analysis::parse_summary("先说结论：\n```json\n" + reply.dump() + "\n```\n以上。");
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->headline, "好");
  std::vector<std::string> titles;
  for (const Note& n : parsed->observations) titles.push_back(n.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5", "t6"}));
  EXPECT_EQ(parsed->suggestions.size(), 4u);
  // The number 2 and the blank string are skipped without using up the limit of four, so "四" is
  // still kept and "五" is the first to go.
  EXPECT_EQ(parsed->caveats, (std::vector<std::string>{"一", "二", "三", "四"}));
  // Model, duration, time, roast count and filter are not taken from the reply text. Parsing
  // leaves them at their defaults, and they are filled in by the time the command answers.
  EXPECT_EQ(parsed->model, std::nullopt);
  EXPECT_EQ(parsed->ms, std::nullopt);
  EXPECT_EQ(parsed->created_at, "");
  EXPECT_EQ(parsed->roasts, 0u);
  EXPECT_EQ(parsed->filter, AnalysisFilter{});

  // One usable observation is enough; headline, suggestions and caveats may be absent and then
  // stay empty.
  auto bare = analysis::parse_summary(json{{"observations", json::array({note(1)})}}.dump());
  ASSERT_TRUE(bare) << bare.error().display();
  EXPECT_EQ(bare->headline, "");
  EXPECT_TRUE(bare->suggestions.empty());
  EXPECT_TRUE(bare->caveats.empty());
}

// Only observations make a summary. A headline alone, a usable suggestion beside broken
// observations, or a single object where the list belongs all get the same message, while text
// without JSON and JSON cut short each have their own.
TEST(SummaryParse, RefusesAReplyWithoutAnObservation) {
  const struct {
    std::string reply;
    std::string message;
  } cases[] = {
      {"没有", "AI 没有返回 JSON"},
      {"{\"headline\":\"h\"", "AI 返回的 JSON 不完整"},
      {R"({"headline":"h"})", "AI 的总结里没有内容，再试一次。"},
      {R"({"observations":{"title":"t","detail":"d"}})", "AI 的总结里没有内容，再试一次。"},
      {R"({"observations":[{"title":2,"detail":"d"},"t"],"suggestions":[{"title":"t","detail":"d"}]})",
       "AI 的总结里没有内容，再试一次。"},
  };
  for (const auto& c : cases) {
    auto parsed = analysis::parse_summary(c.reply);
    ASSERT_FALSE(parsed) << c.reply;
    EXPECT_EQ(parsed.error().kind(), AppError::Kind::Ai) << c.reply;
    EXPECT_EQ(parsed.error().display(), c.message) << c.reply;
  }
  // Only the start of this message is compared, so the detail after the colon may change freely.
  EXPECT_EQ(analysis::parse_summary("{,}").error().display().rfind("AI 返回的 JSON 解析失败：", 0), 0u);
}

stats::GroupStat group(int i) {
  stats::GroupStat g;
  // The key is what a filter's group refers to and the name is what the gateway reads; the scope
  // test relies on the two being different.
  g.key = fmt::format("bean:{}", i);
  g.name = fmt::format("豆{}", i);
  g.linked = true;
  g.roasts = 2;
  g.first_day = "2024-01-01";
  g.last_day = "2024-02-01";
  g.medians = {{stats::Metric::total, 600}};
  g.spread = {{stats::Metric::dev, 4.5}};
  // Odd groups have a score and even ones have none, so the first two groups cover both a number
  // and a missing value.
  g.score_avg = i % 2 ? std::optional<double>(85.5) : std::nullopt;
  g.best = stats::BestRoast{"r", 1, 86};
  return g;
}

// Builds statistics of any size with months in rising order, m1 first. It also fills parts that
// must not reach the gateway, so their absence from the context proves something.
analysis::Analysis statistics_with(int groups, int months) {
  analysis::Analysis a;
  a.overview.roasts = 9;
  a.metrics = {stats::MetricStat{"total", 9, 600, 610, 580, 650, 570, 660}};
  for (int i = 1; i <= months; ++i) a.monthly.push_back(stats::MonthStat{fmt::format("m{}", i), 1, 0.5, {}});
  for (int i = 1; i <= groups; ++i) a.groups.push_back(group(i));
  // The first pair has no usable correlation. NaN cannot be written in JSON, so the context has to
  // turn it into null.
  a.pairs = {stats::PairStat{"dtr", "score", 3, std::numeric_limits<double>::quiet_NaN(), 1, 2},
             stats::PairStat{"dev", "score", 8, 0.5, 1, 2}};
  a.flags = {stats::FlagStat{"crash", 2, 22.2}};
  stats::RoastFact point;
  point.id = "p";
  a.points = {point};
  a.folders = {"secret-folder"};
  return a;
}

// Groups stop at 15 and the rest are only counted, so 16 groups give 15 sent and 1 not shown.
// Months stop at 18 and the latest are kept: of 20, m1 and m2 go and the list runs from m3 to m20.
TEST(SummaryContext, SendsABoundedReducedView) {
  const struct {
    int groups, months;
    std::size_t groups_sent, not_shown;
    std::string first_month;
  } cases[] = {
      {16, 20, 15, 1, "m3"},
      {15, 18, 15, 0, "m1"},
      {2, 1, 2, 0, "m1"},
  };
  for (const auto& c : cases) {
    const json context = analysis::summary_context(statistics_with(c.groups, c.months), AnalysisFilter{});
    EXPECT_EQ(context["groups"].size(), c.groups_sent) << c.groups;
    EXPECT_EQ(context["groups_not_shown"], c.not_shown) << c.groups;
    EXPECT_EQ(context["monthly"].size(), static_cast<std::size_t>(std::min(c.months, 18))) << c.months;
    EXPECT_EQ(context["monthly"][0]["month"], c.first_month) << c.months;
    EXPECT_EQ(context["monthly"].back()["month"], fmt::format("m{}", c.months));
  }

  const json context = analysis::summary_context(statistics_with(2, 1), AnalysisFilter{});
  // The JSON object iterates its keys in sorted order, so the expected list is alphabetical and
  // does not depend on how the context was filled.
  std::vector<std::string> keys;
  for (const auto& [k, v] : context.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"flags", "groups", "groups_not_shown", "metrics", "monthly", "overview",
                                            "pairs", "scope"}))
      << "no points, no folders";
  // Comparing the whole object also shows what is left out of a group: its key, the linked mark
  // and the best roast.
  EXPECT_EQ(context["groups"][0], json::parse(R"({"first_day":"2024-01-01","last_day":"2024-02-01",
      "medians":{"total":600.0},"name":"豆1","roasts":2,"score_avg":85.5,"spread":{"dev":4.5}})"));
  EXPECT_TRUE(context["groups"][1]["score_avg"].is_null());
  // The null must be in the context itself. A stored NaN would print as null too, but it would not
  // compare equal to the parsed null here.
  EXPECT_EQ(context["pairs"], json::parse(R"([{"n":3,"r":null,"x":"dtr","y":"score"},
      {"n":8,"r":0.5,"x":"dev","y":"score"}])"));
  EXPECT_EQ(context["metrics"][0], json::parse(R"({"key":"total","n":9,"median":600.0,"mean":610.0,"p10":580.0,
      "p90":650.0,"min":570.0,"max":660.0})"));
  EXPECT_EQ(context["flags"], json::parse(R"([{"kind":"crash","roasts":2,"share_pct":22.2}])"));
  EXPECT_EQ(context["overview"]["roasts"], 9);
}

TEST(SummaryContext, ScopeNamesTheChosenGroupWhenTheStatisticsHaveIt) {
  // Despite its name this filter has a start day and a source; what it lacks is a group. The other
  // two are copies of it, so the cases differ only in group and doubtful mark.
  AnalysisFilter none;
  none.from = "2024-01-01";
  none.source = "app";
  AnalysisFilter known = none;
  known.group = "bean:2";
  known.include_doubtful = true;
  AnalysisFilter unknown = none;
  unknown.group = "bean:9";
  const struct {
    AnalysisFilter filter;
    json bean;
    bool doubtful;
  } cases[] = {{none, nullptr, false}, {known, "豆2", true}, {unknown, nullptr, false}};
  // With three groups in the statistics, "bean:2" resolves to the name "豆2". "bean:9" is not among
  // them, so the scope says null instead of passing the raw key on.
  for (const auto& c : cases) {
    const json scope = analysis::summary_context(statistics_with(3, 1), c.filter)["scope"];
    EXPECT_EQ(scope, (json{{"bean", c.bean}, {"folder", nullptr}, {"from", "2024-01-01"},
                           {"include_doubtful", c.doubtful}, {"source", "app"}, {"to", nullptr}}))
        << c.filter.group.value_or("(none)");
  }
}

TEST(SummaryMessages, TheBuiltInPromptThenTheIndentedContext) {
  const std::string prompt(analysis::summary_prompt());
  // The text has no final line break, which is why 27 lines hold 26 of them.
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 26) << "27 lines";
  EXPECT_NE(prompt.back(), '\n');
  EXPECT_TRUE(prompt.starts_with("你是烘焙教练，也懂数据分析。"));
  EXPECT_NE(prompt.find("\n\n## 数据说明\n"), std::string::npos);
  // The minus here is U+2212, not the ASCII hyphen; typing a plain hyphen into the prompt would
  // fail this check.
  EXPECT_NE(prompt.find("相关系数 r（\u22121 到 1）"), std::string::npos);
  EXPECT_NE(prompt.find("\n{\n  \"headline\": \"一句话总结，不超过 40 个字\",\n"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("\n}\nobservations 给 3 到 5 条，按重要程度排；suggestions 给 1 到 3 条。"));

  // Keys are given out of order to show that the message text lists them sorted, at every level,
  // with an indent of two spaces.
  const json context = {{"b", {{"y", 1}, {"x", json::array({2})}}}, {"a", nullptr}};
  const auto messages = analysis::summary_messages(context);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, "system");
  EXPECT_EQ(messages[0].content, prompt);
  EXPECT_EQ(messages[1].role, "user");
  EXPECT_EQ(messages[1].content,
            "统计数据如下，请给出总结。\n\n{\n  \"a\": null,\n  \"b\": {\n    \"x\": [\n      2\n    ],\n    \"y\": 1\n  }\n}");
}

// The command on a store of finished and interrupted roasts.
class AnalysisSummaryCommand : public ::testing::Test {
 protected:
  // The bus address points to no socket, so no keyring of the desktop session can answer and the
  // key comes from the environment. The stored base URL sends each request to the loopback
  // gateway.
  AnalysisSummaryCommand() : state(h.publish()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
    ::setenv("AI_GATEWAY_API_KEY", "sk-env-key-0042", 1);
    commands::bind_analysis(d);
    put("ai", fmt::format(R"({{"base_url":"{}","model":"alias-s"}})", gw.base_url()));
  }

  // A failed assertion leaves only this helper, not the calling test. The database lock is a
  // temporary, released when the statement ends, so commands called afterwards can take it.
  void put(std::string_view key, const std::string& text) { ASSERT_TRUE(state.db.lock()->put_setting(key, text)); }

  // Roasts 1..finished are finished on consecutive days of March 2024.
  void roasts(int finished, int interrupted) {
    // Finished roasts come first: roasts(5, 2) makes r1 to r5 finished and r6 and r7 interrupted,
    // on 1 to 7 March. The number is also the day, so the total must stay within 31.
    for (int i = 1; i <= finished + interrupted; ++i) {
      Summary s;
      s.total_time = 600 + i;
      s.drop = Point{600.0 + i, 205};
      // Interrupted roasts also get a total time and a drop, so this flag alone keeps them out of
      // the count.
      s.interrupted = i > finished;
      RoastRecord r;
      r.id = fmt::format("r{}", i);
      r.number = i;
      r.created_at = fmt::format("2024-03-{:02}T08:00:00Z", i);
      r.batch_g = 500;
      r.summary = zuvod::json::to_value(s);
      auto inserted = roasts::insert_roast(*state.db.lock(), r);
      ASSERT_TRUE(inserted) << inserted.error().display();
    }
  }

  shell::Answer call(const std::string& name, const std::string& args) {
    auto got = deliver(d, name, args);
    EXPECT_TRUE(got.handled) << name;
    return got.answer;
  }
  json ok(const std::string& name, const std::string& args) {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? json::parse(a.json) : json();
  }
  // A refusal's payload is a JSON string. It is parsed only after a real refusal, because a
  // successful answer may hold another type and the conversion would throw.
  std::string refused(const std::string& name, const std::string& args) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.json;
    return a.ok ? "" : json::parse(a.json).get<std::string>();
  }
  // The filter is pasted in as raw JSON while the request id is put in quotes, so callers pass
  // JSON text for the first and a bare word for the second.
  json summarise(const std::string& filter, const std::string& request_id) {
    return ok("analysis_summary", fmt::format(R"({{"filter":{},"requestId":"{}"}})", filter, request_id));
  }
  std::string summary_refused(const std::string& filter, const std::string& request_id) {
    return refused("analysis_summary", fmt::format(R"({{"filter":{},"requestId":"{}"}})", filter, request_id));
  }
  // Reads the summary back through the statistics command, which shows what is stored for that
  // filter rather than what the summary command just answered.
  json attached(const std::string& filter) { return ok("analysis", R"({"filter":)" + filter + "}")["summary"]; }

  // The duration differs from run to run, so only its presence is read. Missing values become "-",
  // and the order by rowid puts the latest run last.
  std::vector<std::vector<std::string>> calls() {
    return store_testing::rows(*state.db.lock(),
                               "SELECT task, model, ok, ms IS NOT NULL, ifnull(input_tokens,'-'), ifnull(trace_id,'-'), "
                               "ifnull(error,'-') FROM ai_calls ORDER BY rowid");
  }
  // Keeps the events of one request and folds repeats in a row into one, so the result does not
  // depend on how many progress events a stage sends.
  std::vector<std::string> stages(const std::string& request_id) {
    std::vector<std::string> out;
    for (const auto& e : h.sink.named("ai://progress")) {
      const auto p = json::parse(e.payload);
      if (p["request_id"] != request_id) continue;
      if (out.empty() || out.back() != p["stage"]) out.push_back(p["stage"]);
    }
    return out;
  }

  static std::string reply_text(const std::string& headline) {
    return json{{"headline", headline},
                {"observations", json::array({note(1), note(2)})},
                {"suggestions", json::array({note(3)})},
                {"caveats", json::array({"样本少"})}}
        .dump();
  }

  // Declaration order matters: the state reference comes from the harness and the dispatcher is
  // built on its app, so both follow it. Destruction runs the other way, with the gateway going
  // last.
  FakeGateway gw;
  Harness h;
  commands::AppState& state;
  dispatch::Dispatcher d{h.app};
};

TEST_F(AnalysisSummaryCommand, StoresTheSummaryForItsFilterAndReportsItsStages) {
  roasts(5, 2);
  const std::string filter = R"({"from":"2024-03-01","source":"app"})";
  const std::string text = reply_text(" 节奏稳定 ");
  // The reply arrives as prose, then the JSON cut in two before "observations", so no single piece
  // can be parsed alone.
  const std::size_t cut = text.find("\"observations\"");
  gw.script({streamed_pieces({"好的：", text.substr(0, cut), text.substr(cut)})});
  const json reply = summarise(filter, "sum-1");

  EXPECT_EQ(reply["headline"], "节奏稳定");
  EXPECT_EQ(reply["observations"], json::array({note(1), note(2)}));
  EXPECT_EQ(reply["suggestions"], json::array({note(3)}));
  EXPECT_EQ(reply["caveats"], json::array({"样本少"}));
  EXPECT_EQ(reply["model"], "alias-s");
  EXPECT_TRUE(reply["ms"].is_number_integer());
  EXPECT_EQ(reply["roasts"], 5) << "interrupted roasts do not count";
  // The filter comes back in full form: fields the caller left out are null, and the doubtful mark
  // is false.
  EXPECT_EQ(reply["filter"], json::parse(R"({"from":"2024-03-01","to":null,"source":"app","folder":null,
      "group":null,"include_doubtful":false})"));
  const std::string created = reply["created_at"];
  // A UTC time in whole seconds, such as 2024-03-01T08:00:00Z, has exactly 20 characters.
  EXPECT_EQ(created.size(), 20u);
  EXPECT_EQ(created.back(), 'Z');

  EXPECT_EQ(attached(filter), reply) << "the statistics of the same filter carry it";
  EXPECT_TRUE(attached(R"({"from":"2024-03-01"})").is_null()) << "another filter does not";
  EXPECT_EQ(stages("sum-1"), (std::vector<std::string>{"sending", "streaming", "validating", "done"}));
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{"analysis", "alias-s", "1", "1", "11", "trace-1", "-"}}))
      << "ms is that of the exchange";

  const auto sent = gw.chats();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-env-key-0042");
  const json body = sent[0].json();
  EXPECT_EQ(body["model"], "alias-s");
  EXPECT_EQ(body["max_tokens"], 8000);
  EXPECT_EQ(body["metadata"], json::parse(R"({"app":"tavro-mvp","task":"analysis"})"));
  EXPECT_EQ(body["messages"][0]["content"], std::string(analysis::summary_prompt())) << "language zh: as built";
  const std::string user = body["messages"][1]["content"];
  const std::string head = "统计数据如下，请给出总结。\n\n";
  ASSERT_TRUE(user.starts_with(head)) << user;
  // Everything after the fixed opening must be the context, so it is parsed as JSON to the end.
  const json context = json::parse(user.substr(head.size()));
  EXPECT_EQ(context["overview"]["roasts"], 5);
  EXPECT_EQ(context["overview"]["interrupted"], 2);
  EXPECT_EQ(context["scope"]["source"], "app");
}

TEST_F(AnalysisSummaryCommand, TooFewFinishedRoastsSendNothing) {
  roasts(4, 3);
  put("ai", R"({"model":"m"})");  // unreadable: the count is still the answer
  EXPECT_EQ(summary_refused("{}", "few"), "这个范围里只有 4 锅烘完的记录，至少要 5 锅才值得让 AI 总结。");
  // Starting on 2 March drops r1 and leaves r2 to r4, so the count in the message follows the
  // filter.
  EXPECT_EQ(summary_refused(R"({"from":"2024-03-02"})", "few"),
            "这个范围里只有 3 锅烘完的记录，至少要 5 锅才值得让 AI 总结。");
  // The refusal comes before any effect: no request, no row in the call log, no progress event and
  // no stored summary.
  EXPECT_TRUE(gw.requests().empty());
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(h.sink.named("ai://progress").empty());
  EXPECT_EQ(state.db.lock()->get_setting("analysis_summary").value(), std::nullopt);
}

TEST_F(AnalysisSummaryCommand, AFailedRunKeepsTheEarlierSummary) {
  roasts(6, 0);
  gw.script({streamed(reply_text("第一次"))});
  const json first = summarise("{}", "ok");

  // A refused request stops at "sending" and logs neither tokens nor trace. A streamed but
  // unusable reply reaches "validating" and logs both, still marked as failed.
  const struct {
    testing_support::GatewayReply reply;
    std::string message;
    std::vector<std::string> row;
    std::vector<std::string> stages;
  } cases[] = {
      {refusal(500, R"({"detail":"boom"})"), "AI 网关返回 500 Internal Server Error：boom",
       {"analysis", "alias-s", "0", "1", "-", "-", "AI 网关返回 500 Internal Server Error：boom"}, {"sending"}},
      {streamed(R"({"headline":"h","observations":[]})"), "AI 的总结里没有内容，再试一次。",
       {"analysis", "alias-s", "0", "1", "11", "trace-1", "AI 的总结里没有内容，再试一次。"},
       {"sending", "streaming", "validating"}},
      {streamed("说不清"), "AI 没有返回 JSON",
       {"analysis", "alias-s", "0", "1", "11", "trace-1", "AI 没有返回 JSON"}, {"sending", "streaming", "validating"}},
  };
  int run = 0;
  for (const auto& c : cases) {
    const std::string id = fmt::format("bad-{}", ++run);
    gw.script({c.reply});
    EXPECT_EQ(summary_refused("{}", id), c.message);
    EXPECT_EQ(calls().back(), c.row) << c.message;
    EXPECT_EQ(stages(id), c.stages) << c.message;
    // The summary from the first run must survive each failure unchanged.
    EXPECT_EQ(attached("{}"), first) << c.message;
  }
  // One good run and three failed ones make four rows. The equal number of chats shows that an
  // unusable reply is not sent back for another try.
  EXPECT_EQ(calls().size(), 4u) << "one row per run that reached the gateway";
  EXPECT_EQ(gw.chats().size(), 4u) << "no repair round";
}

TEST_F(AnalysisSummaryCommand, EnglishAsksForEnglishInTheSystemMessage) {
  roasts(5, 0);
  Prefs en;
  en.language = "en";
  put("prefs", zuvod::json::to_text(en));
  gw.script({streamed(reply_text("h"))});
  // An empty array is accepted as the filter here.
  summarise("[]", "en");
  const std::string system = gw.chats().at(0).json()["messages"][0]["content"];
  const std::string prompt(analysis::summary_prompt());
  // The language request is added after the unchanged prompt; its wording is left open.
  EXPECT_TRUE(system.starts_with(prompt));
  EXPECT_GT(system.size(), prompt.size());
}

// No roasts are stored, so a count made first would answer that there are too few. Getting the
// argument errors shows that the arguments are checked before the count, and that null is not
// taken as false for the doubtful mark.
TEST_F(AnalysisSummaryCommand, RefusesAnUnreadableFilterOrAMissingRequestId) {
  EXPECT_NE(summary_refused(R"({"include_doubtful":null})", "x").find("invalid args `filter`"), std::string::npos);
  EXPECT_EQ(refused("analysis_summary", R"({"filter":{}})"),
            "command analysis_summary missing required key requestId");
}

}  // namespace
}  // namespace zuvod
