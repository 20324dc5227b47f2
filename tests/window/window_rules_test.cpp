// Where the window lets a navigation go: only the page's own origin stays in
// the view, and only ordinary web and mail links are handed to the desktop.
// Which language the page is told, and where the program looks for the
// window module. When the window stops loading the page again after its
// engine ended, and what it says then.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/window.h"
#include "app/shell/window_loader.h"

namespace {

using zuvod::shell::window_rules::opens_outside;
using zuvod::shell::window_rules::same_origin;

constexpr const char* kPage = "http://127.0.0.1:4815/";

struct OriginCase {
  std::string url;
  bool same;
};

class SameOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(SameOrigin, ComparesSchemeHostAndPort) {
  EXPECT_EQ(same_origin(GetParam().url, kPage), GetParam().same) << GetParam().url;
  EXPECT_EQ(same_origin(kPage, GetParam().url), GetParam().same) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Window, SameOrigin,
    testing::Values(OriginCase{"http://127.0.0.1:4815/", true}, OriginCase{"http://127.0.0.1:4815/plan?x=1#a", true},
                    OriginCase{"HTTP://127.0.0.1:4815/review", true},
                    OriginCase{"http://127.0.0.1:4816/", false},    // another local server
                    OriginCase{"https://127.0.0.1:4815/", false},   // scheme counts
                    OriginCase{"http://localhost:4815/", false},    // the key cookie is for the address
                    OriginCase{"http://127.0.0.1/", false},         // port 80 is not ours
                    OriginCase{"http://127.0.0.1:4815.evil.example/", false},
                    OriginCase{"http://127.0.0.1:4815@evil.example/", false},
                    OriginCase{"http://evil.example/?u=http://127.0.0.1:4815/", false},
                    OriginCase{"about:blank", false}, OriginCase{"data:text/html,hi", false},
                    OriginCase{"javascript:alert(1)", false}, OriginCase{"", false},
                    OriginCase{"not a url", false}));

TEST(SameOrigin, FillsInDefaultPorts) {
  EXPECT_TRUE(same_origin("http://example.com/", "http://example.com:80/a"));
  EXPECT_TRUE(same_origin("https://example.com/", "https://EXAMPLE.com:443/"));
  EXPECT_FALSE(same_origin("http://example.com/", "https://example.com/"));
}

struct OutsideCase {
  std::string url;
  bool opens;
};

class OpensOutside : public testing::TestWithParam<OutsideCase> {};

TEST_P(OpensOutside, OnlyWebAndMailLinks) { EXPECT_EQ(opens_outside(GetParam().url), GetParam().opens) << GetParam().url; }

INSTANTIATE_TEST_SUITE_P(
    Window, OpensOutside,
    testing::Values(OutsideCase{"https://example.com/help", true}, OutsideCase{"http://example.com", true},
                    OutsideCase{"HTTPS://example.com/", true}, OutsideCase{"mailto:someone@example.com", true},
                    OutsideCase{"file:///etc/passwd", false}, OutsideCase{"javascript:alert(1)", false},
                    OutsideCase{"data:text/html,<b>x</b>", false}, OutsideCase{"ftp://example.com/", false},
                    OutsideCase{"smb://host/share", false}, OutsideCase{"about:blank", false},
                    OutsideCase{"http://", false}, OutsideCase{"", false},
                    OutsideCase{"/relative/path", false}));

// ---- the page's language ----

using zuvod::shell::window_language::kPageDefault;
using zuvod::shell::window_language::messages_locale;
using zuvod::shell::window_language::tag_of_locale;

struct LocaleCase {
  std::string locale;
  std::string tag;
};

class TagOfLocale : public testing::TestWithParam<LocaleCase> {};

TEST_P(TagOfLocale, IsAValidTagOrThePagesDefault) {
  EXPECT_EQ(tag_of_locale(GetParam().locale), GetParam().tag) << GetParam().locale;
}

INSTANTIATE_TEST_SUITE_P(
    Window, TagOfLocale,
    testing::Values(LocaleCase{"zh_CN.UTF-8", "zh-CN"}, LocaleCase{"en_US", "en-US"},
                    LocaleCase{"en_US.UTF-8", "en-US"}, LocaleCase{"de_DE@euro", "de-DE"},
                    LocaleCase{"sr_RS.UTF-8@latin", "sr-RS"}, LocaleCase{"fr", "fr"},
                    LocaleCase{"ast_ES.UTF-8", "ast-ES"}, LocaleCase{"es_419.UTF-8", "es-419"},
                    LocaleCase{"EN_us", "en-US"},
                    // Names of no language: the page's own default.
                    LocaleCase{"C", kPageDefault}, LocaleCase{"C.UTF-8", kPageDefault},
                    LocaleCase{"C.utf8", kPageDefault}, LocaleCase{"POSIX", kPageDefault},
                    LocaleCase{"", kPageDefault},
                    // Malformed: never passed on as they are.
                    LocaleCase{"e", kPageDefault}, LocaleCase{"english_US", kPageDefault},
                    LocaleCase{"en_USA", kPageDefault}, LocaleCase{"en_", kPageDefault},
                    LocaleCase{"en_U1", kPageDefault}, LocaleCase{"zh-CN", kPageDefault},
                    LocaleCase{"en_US_POSIX", kPageDefault}, LocaleCase{"1a_US", kPageDefault},
                    LocaleCase{".UTF-8", kPageDefault}, LocaleCase{"@latin", kPageDefault}));

TEST(TagOfLocale, ThePagesDefaultIsChinese) { EXPECT_STREQ(kPageDefault, "zh-CN"); }

// Sets the three variables for one test and puts them back after it.
class LocaleVariables : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = getenv(name);
      saved_.emplace_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(LocaleVariables, MessagesFollowTheUsualPrecedence) {
  EXPECT_EQ(messages_locale(), "");
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(messages_locale(), "en_US.UTF-8");
  setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
  EXPECT_EQ(messages_locale(), "de_DE.UTF-8");
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(messages_locale(), "C.UTF-8");
  // An empty variable counts as unset.
  setenv("LC_ALL", "", 1);
  EXPECT_EQ(messages_locale(), "de_DE.UTF-8");
}

// ---- the ends of the page's engine ----

using zuvod::shell::page_engine::Ends;

struct EndsCase {
  const char* what;
  std::vector<int> seconds;   // when each end comes
  std::vector<bool> reloads;  // whether the page is loaded again after it
};

TEST(PageEngineEnds, TheThirdEndWithinAMinuteStopsTheReloads) {
  const EndsCase cases[] = {
      {"ends far apart", {0, 61, 122, 183, 244}, {true, true, true, true, true}},
      {"three quick ends", {0, 5, 10}, {true, true, false}},
      {"the third on the minute", {0, 30, 60}, {true, true, false}},
      {"the first gone by the third", {0, 30, 61}, {true, true, true}},
      {"three of four within the minute", {0, 30, 61, 62}, {true, true, true, false}},
      {"two at once, a third long after", {0, 0, 100}, {true, true, true}},
  };
  for (const auto& c : cases) {
    Ends ends;
    const auto start = Ends::Clock::now();
    std::vector<bool> reloads;
    for (const int s : c.seconds) reloads.push_back(ends.reload_after(start + std::chrono::seconds(s)));
    EXPECT_EQ(reloads, c.reloads) << c.what;
  }
}

TEST(PageEngineEnds, AskedForAgainTheCountStartsAfresh) {
  Ends ends;
  const auto start = Ends::Clock::now();
  auto at = [&](int s) { return ends.reload_after(start + std::chrono::seconds(s)); };
  EXPECT_TRUE(at(0));
  EXPECT_TRUE(at(1));
  EXPECT_FALSE(at(2));
  ends.forget();
  EXPECT_TRUE(at(3));
  EXPECT_TRUE(at(4));
  EXPECT_FALSE(at(5));
}

bool has_latin_letter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
}

TEST(PageEngineNotice, ChineseWithTheEnglishBeneathOnAnEnglishDesktop) {
  using zuvod::shell::page_engine::stopped_notice;
  const auto chinese = stopped_notice(kPageDefault);
  EXPECT_FALSE(chinese.text.empty());
  EXPECT_FALSE(has_latin_letter(chinese.text + chinese.button)) << chinese.text << chinese.button;
  for (const char* tag : {"zh-CN", "zh-TW", "de-DE", "fr", "ja-JP"}) {
    const auto notice = stopped_notice(tag);
    EXPECT_EQ(notice.text, chinese.text) << tag;
    EXPECT_EQ(notice.button, chinese.button) << tag;
  }
  for (const char* tag : {"en-US", "en-GB", "en"}) {
    const auto notice = stopped_notice(tag);
    EXPECT_TRUE(notice.text.starts_with(chinese.text)) << tag << ": " << notice.text;
    EXPECT_TRUE(has_latin_letter(notice.text.substr(chinese.text.size()))) << tag << ": no English";
    EXPECT_TRUE(notice.button.starts_with(chinese.button) && notice.button.ends_with("Reload")) << notice.button;
  }
}

// ---- where the module is looked for ----

TEST(WindowModule, LookedForBesideTheProgramThenInTheInstallLayout) {
  const auto candidates = zuvod::shell::window_module_candidates("/opt/zuvod/bin/zadid-ize");
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], std::filesystem::path("/opt/zuvod/bin/zadid-ize-window.so"));
  const std::string installed = candidates[1].string();
  EXPECT_TRUE(installed.starts_with("/opt/zuvod/lib")) << installed;
  EXPECT_TRUE(installed.ends_with("/zadid-ize/zadid-ize-window.so")) << installed;
}

}  // namespace
