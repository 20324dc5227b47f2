// test-label: notes
// note_phrases on a real store, called by name as the review page calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/commands/notes.h"
#include "app/store/roasts.h"
#include "records_fixture.h"

namespace zuvod {
namespace {

using commands_testing::RecordsTest;

// Binds the note commands beside those the base fixture offers, so a test can save roasts,
// outcomes and cuppings by command and then read back the phrases mined from them.
class NotePhrasesTest : public RecordsTest {
 protected:
  NotePhrasesTest() { commands::bind_notes(d); }

  json::Value phrases(const std::string& field, const json::Value& roast_id, const json::Value& on_screen) {
    return ok("note_phrases", json::Value{{"field", field}, {"roastId", roast_id}, {"onScreen", on_screen}}.dump());
  }
  // Keeps the order of the reply, so a test can compare the whole list and not just look for a
  // member.
  static std::vector<std::string> texts(const json::Value& reply, const std::string& src) {
    std::vector<std::string> out;
    for (const auto& p : reply["phrases"])
      if (p["src"] == src) out.push_back(p["text"].get<std::string>());
    return out;
  }
  static bool has(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
  }

  // Gives one roast both kinds of note, the outcome's and the cupping's, so that both note fields
  // have something of their own to mine.
  void note(const std::string& roast, const std::string& after_roast, const std::string& cupping) {
    ok("save_outcome", json::Value{{"id", roast}, {"outcome", {{"notes", after_roast}}}}.dump());
    ok("save_cupping", json::Value{{"id", roast}, {"cupping", {{"text", cupping}}}}.dump());
  }
};

TEST_F(NotePhrasesTest, ReplyHasThePageShape) {
  const std::string bean = add_bean("Sidama Bensa");
  const std::string roast = add_roast(bean, 500);
  // The note holds two phrases joined by a comma; the second, "出豆稍晚", is expected below as a
  // phrase by itself.
  ok("save_outcome", json::Value{{"id", roast}, {"outcome", {{"roasted_g", 432}, {"notes", "甜感好，出豆稍晚"}}}}.dump());
  // The raw text is needed here, since the order of the fields is checked by their positions in
  // it.
  const auto raw = call("note_phrases", json::Value{{"field", "roast_note"}, {"roastId", roast}, {"onScreen", nullptr}}.dump());
  ASSERT_TRUE(raw.ok) << raw.json;
  // Fields in their declared order, as the page's type lists them.
  EXPECT_EQ(raw.json.rfind("{\"phrases\":[{\"text\":", 0), 0u) << raw.json.substr(0, 80);
  EXPECT_LT(raw.json.find("\"next\":["), raw.json.find("\"starters\":["));
  const auto reply = json::Value::parse(raw.json);
  ASSERT_TRUE(reply["phrases"].is_array());
  for (const auto& p : reply["phrases"]) {
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p["text"].is_string());
    EXPECT_TRUE(p["src"] == "roast" || p["src"] == "mine" || p["src"] == "common" || p["src"] == "bean");
  }
  for (const auto& pair : reply["next"]) {
    ASSERT_TRUE(pair.is_array());
    EXPECT_EQ(pair.size(), 2u);
  }
  EXPECT_LE(reply["starters"].size(), 3u);
  EXPECT_TRUE(has(texts(reply, "bean"), "Sidama Bensa"));
  EXPECT_TRUE(has(texts(reply, "mine"), "出豆稍晚"));
  // 500 g in, 432 g out: 13.6 % loss fills the book's loss line.
  EXPECT_TRUE(has(texts(reply, "common"), "失水率 13.6%"));
}

TEST_F(NotePhrasesTest, WeightLossComesFromThePageFirst) {
  const std::string roast = add_roast(std::nullopt, 500);
  ok("save_outcome", json::Value{{"id", roast}, {"outcome", {{"roasted_g", 432}}}}.dump());
  struct Case {
    json::Value on_screen;
    std::string loss_phrase;
  };
  // The stored weights give (500 - 432) / 500 = 13.6 %. A number on the page wins over that and is
  // shown with one decimal, so 17 becomes 17.0. A null, or a figure sent as the string "14",
  // counts as no figure and falls back to the stored weights.
  const std::vector<Case> cases = {
      {nullptr, "失水率 13.6%"},
      {{{"weight_loss_pct", 14.2}}, "失水率 14.2%"},
      {{{"weight_loss_pct", 17}}, "失水率 17.0%"},
      {{{"weight_loss_pct", nullptr}}, "失水率 13.6%"},
      {{{"weight_loss_pct", "14"}}, "失水率 13.6%"},
  };
  for (const auto& c : cases) {
    const auto reply = phrases("roast_note", roast, c.on_screen);
    // Either source passes, because this check is about the figure and not about where the phrase
    // is filed.
    EXPECT_TRUE(has(texts(reply, "common"), c.loss_phrase) || has(texts(reply, "roast"), c.loss_phrase))
        << c.on_screen.dump();
  }
  // 17 % is "loss_high": its book lines now fit this roast.
  EXPECT_TRUE(has(texts(phrases("roast_note", roast, {{"weight_loss_pct", 17}}), "roast"), "失水偏多"));

  RoastRecord r;
  r.batch_g = 500;
  // 600 g out of a 500 g batch would be a loss of -20 %, so no figure is given at all.
  r.outcome = Outcome{600.0, std::nullopt, std::nullopt, ""};
  EXPECT_EQ(complete::weight_loss(r, std::nullopt), std::nullopt);
  r.outcome->roasted_g = 432;
  EXPECT_EQ(complete::weight_loss(r, std::nullopt), 13.6);
}

TEST_F(NotePhrasesTest, EachFieldMinesItsOwnNotesFirst) {
  // The dates differ by a day so that the order is certain: within each kind of note the phrases
  // of b, the newer roast, come before those of a.
  const std::string a = add_roast(std::nullopt, 200, "2026-01-01T10:00:00Z");
  const std::string b = add_roast(std::nullopt, 200, "2026-01-02T10:00:00Z");
  note(a, "一爆很响亮", "花香很明显");
  note(b, "冷却有点慢", "入口很顺滑");

  const auto roast_note = texts(phrases("roast_note", nullptr, nullptr), "mine");
  // The field's own notes come first, then the other field's; the cupping field below gets the
  // same four phrases with the two halves swapped.
  EXPECT_EQ(roast_note, (std::vector<std::string>{"冷却有点慢", "一爆很响亮", "入口很顺滑", "花香很明显"}));
  const auto cupping_note = texts(phrases("cupping_note", nullptr, nullptr), "mine");
  EXPECT_EQ(cupping_note, (std::vector<std::string>{"入口很顺滑", "花香很明显", "冷却有点慢", "一爆很响亮"}));
}

TEST_F(NotePhrasesTest, UnknownRoastAndLanguageChangeNothingElse) {
  // An unknown roast id is answered and not refused: the reply has no phrases for the roast and no
  // starters, but the common ones stay.
  const auto zh = phrases("roast_note", "no-such-roast", nullptr);
  EXPECT_TRUE(texts(zh, "roast").empty());
  EXPECT_TRUE(zh["starters"].empty());
  EXPECT_TRUE(has(texts(zh, "common"), "回温点"));

  // The language is a saved preference and no argument of note_phrases, so it has to be stored
  // before the next call. The tick sent with that call stays Chinese, while the phrase it brings
  // is English.
  ok("save_prefs", json::Value{{"prefs", {{"language", "en"}}}}.dump());
  const auto en = phrases("cupping_note", nullptr, {{"liked", {"花香"}}});
  EXPECT_FALSE(has(texts(en, "common"), "回温点"));
  // The page's unsaved cupping ticks count for the cupping field.
  EXPECT_EQ(texts(en, "roast").at(0), "Jasmine and bergamot");
  EXPECT_EQ(en["starters"].at(0), "Jasmine and bergamot");
}

}  // namespace
}  // namespace zuvod
