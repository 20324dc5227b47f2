// test-label: updates
// The rules of the update channel that need no peer: versions, the text
// forms of keys and signatures, the channel from its build settings and the
// mapping of a manifest's addresses, the content pack's file format and its
// prompt fallback, the reinstall bound and the download progress interval.
#include <gtest/gtest.h>

#include <chrono>

#include "app/updates/channel.h"
#include "app/updates/check.h"
#include "app/updates/content.h"
#include "app/updates/install.h"
#include "app/updates/text.h"
#include "app/updates/version.h"
#include "core/unitext.h"

namespace zuvod::updates {
namespace {

// Runs the update rules as plain functions, mostly through tables that one loop walks, so a new
// rule is usually one more row. In several tables an empty expected value selects the other branch
// of the loop, which checks for a refusal or a plain success instead of a result. The order
// follows an update: versions are compared, keys decoded, a channel built and its addresses
// mapped, then a content pack is read and served with fallbacks, and last come the reinstall bound
// and the progress gate. No test leaves state for the next, and the gate's clock is a local
// variable.
TEST(UpdateVersions, OrderBySemanticVersionWithBuildMetadataDecidingLast) {
  struct Case {
    const char* a;
    const char* b;
    // Strictly below: equal versions, reversed pairs and unparsable text all give false, so false
    // alone does not mean that a is the higher one.
    bool below;
  } cases[] = {
      {"1.0.0", "1.0.1", true},
      {"1.0.1", "1.0.0", false},
      {"1.0.0", "1.0.0", false},
      {"1.9.0", "1.10.0", true},  // numbers, not text
      {"1.0.0-beta", "1.0.0", true},
      {"1.0.0", "1.0.0-beta", false},
      {"1.0.0-alpha", "1.0.0-alpha.1", true},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", true},  // numeric identifiers first
      {"1.0.0-beta.2", "1.0.0-beta.11", true},
      {"1.0.0-rc.1", "1.0.0", true},
      {"1.0.0+a", "1.0.0+b", true},
      {"1.0.0", "1.0.0+a", true},
      {"1.0.0+b", "1.0.0+a", false},
      {"1.0.0+2", "1.0.0+10", true},
      {"1.0.0-beta+z", "1.0.0", true},
      {"18446744073709551615.0.0", "1.0.0", false},
      // Anything that does not parse is never below or above.
      {"v1.0.0", "2.0.0", false},
      {"1.0.0", "v2.0.0", false},
      {"1.0", "2.0.0", false},
      {"1.0.0", "2.0", false},
      {"01.0.0", "2.0.0", false},
      {"1.0.0-01", "2.0.0", false},
      {"1.0.0-", "2.0.0", false},
      {"1.0.0+", "2.0.0", false},
      {" 1.0.0", "2.0.0", false},
      {"1.0.0 ", "2.0.0", false},
      {"1.0.0.0", "2.0.0", false},
      {"", "1.0.0", false},
      {"18446744073709551616.0.0", "99999999999999999999.0.0", false},
  };
  // Pre-release is decided before build metadata, so 1.0.0-beta+z is below 1.0.0. Numeric build
  // identifiers compare as numbers: +2 is below +10, where text order would put 10 first.
  for (const auto& c : cases) EXPECT_EQ(version_below(c.a, c.b), c.below) << c.a << " < " << c.b;
  // Parsed directly because version_below answers false for unparsable text too and could not show
  // that this form is accepted. The same leading zero in a pre-release, as in 1.0.0-01, is
  // refused.
  EXPECT_TRUE(parse_version("1.0.0+001"));  // build metadata may have leading zeros
}

// White space is dropped at the ends only, then the rest has to be canonical padded base64 whose
// bytes are UTF-8. The last character before the padding carries two unused bits that must be
// zero; 8 and 9 differ only there, so aGVsbG8= decodes and aGVsbG9= does not.
TEST(UpdateTexts, KeysAndSignaturesAreTrimmedStrictBase64OfUtf8Text) {
  struct Case {
    std::string text;
    // Empty optional means refused. Empty text is not refused: it decodes to an empty string, so a
    // caller has to test the optional and not the length.
    std::optional<std::string> decoded;
  } cases[] = {
      {"aGVsbG8=", "hello"},
      {"  aGVsbG8=\n", "hello"},
      {"\u3000aGVsbG8=\u00a0", "hello"},  // Unicode white space around it
      {"aGVs\nbG8=", std::nullopt},        // nothing inside
      {"aGVs bG8=", std::nullopt},
      {"aGVsbG8", std::nullopt},   // missing padding
      {"aGVsbG9=", std::nullopt},  // stray bits: not the canonical spelling
      {"aGVsbG8==", std::nullopt},
      {"aGVs-G8=", std::nullopt},  // the URL alphabet
      {"//79", std::nullopt},      // decodes, but not to UTF-8
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.text), c.decoded) << c.text;

  // Trimming works on whole Unicode characters: the line separator U+2028 goes, while the two-byte
  // letter in the middle stays intact.
  EXPECT_EQ(unitext::trim("\t é \u2028"), "é");
  EXPECT_FALSE(has_space("https://a.example/x"));
  // Unlike trim, has_space looks at the whole text, and it counts the no-break space as well as
  // ASCII blanks.
  EXPECT_TRUE(has_space("https://a.example/x\u00a0y"));
  EXPECT_TRUE(has_space("https://a.example/x\ty"));
}

// The endpoint list is split at commas and each entry trimmed, then normalised: lower-case host,
// no default port 443, exactly one slash at the end. Duplicates are dropped after that, so /feed/
// and /feed become one base. A single bad or empty entry refuses the whole list, even when the
// others are good.
TEST(UpdateChannel, IsMadeOnlyFromAKeyAndHttpsBasesThatAllPass) {
  struct Case {
    const char* endpoints;
    const char* key;
    std::vector<std::string> bases;  // empty: no channel
  } cases[] = {
      {"https://u.example/feed", "KEY", {"https://u.example/feed/"}},
      {" https://U.Example:443/feed/// ,https://b.example ", " KEY ", {"https://u.example/feed/", "https://b.example/"}},
      {"https://u.example/feed/,https://u.example/feed", "KEY", {"https://u.example/feed/"}},
      {"https://u.example:8443/x", "KEY", {"https://u.example:8443/x/"}},
      {"https://u.example/feed", "   ", {}},
      {"https://u.example/feed", "", {}},
      {"", "KEY", {}},
      {"https://u.example,", "KEY", {}},
      {",https://u.example", "KEY", {}},
      {"https://u.example,,https://b.example", "KEY", {}},
      {"http://u.example", "KEY", {}},
      {"https://u.example,http://b.example", "KEY", {}},
      {"https://user@u.example", "KEY", {}},
      {"https://user:pw@u.example", "KEY", {}},
      {"https://u.example/?", "KEY", {}},
      {"https://u.example/?a=1", "KEY", {}},
      {"https://u.example/#", "KEY", {}},
      {"https://", "KEY", {}},
      {"u.example/feed", "KEY", {}},
  };
  for (const auto& c : cases) {
    const auto channel = Channel::make(c.endpoints, c.key);
    // An empty list of bases stands for refusal, so such a row also covers a blank key beside a
    // good endpoint.
    if (c.bases.empty()) {
      EXPECT_FALSE(channel) << c.endpoints << " / " << c.key;
      continue;
    }
    ASSERT_TRUE(channel) << c.endpoints;
    EXPECT_EQ(channel->bases, c.bases) << c.endpoints;
    // Holds for " KEY " as well, since the key is trimmed before it is kept.
    EXPECT_EQ(channel->key, "KEY");
  }
}

// The matching base is cut from the front of the address and the rest is put behind the base that
// served the manifest, so a package comes from the same endpoint as its manifest.
TEST(UpdateChannel, MapsAManifestAddressOntoTheEndpointThatServedIt) {
  const auto channel = Channel::make("https://a.example/u,https://a.example/u/v,https://b.example/", "KEY");
  ASSERT_TRUE(channel);
  struct Case {
    const char* url;
    const char* base;
    std::string mapped;  // empty: refused
  } cases[] = {
      {"https://a.example/u/pkg/1.deb", "https://b.example/", "https://b.example/pkg/1.deb"},
      // The first base in channel order that is a prefix wins.
      {"https://a.example/u/v/pkg.deb", "https://b.example/", "https://b.example/v/pkg.deb"},
      {"https://b.example/x", "https://a.example/u/", "https://a.example/u/x"},
      {"https://a.example/u/", "https://b.example/", "https://b.example/"},
      {"https://a.example/u", "https://b.example/", ""},  // shorter than every base
      {"https://evil.example/u/pkg", "https://b.example/", ""},
      {"http://a.example/u/pkg", "https://b.example/", ""},
      {"", "https://b.example/", ""},
  };
  for (const auto& c : cases) {
    auto mapped = channel->package_url(c.url, c.base);
    if (c.mapped.empty()) {
      // Ends the test on failure, because the next line reads an error that only a refused result
      // has.
      ASSERT_FALSE(mapped) << c.url;
      EXPECT_EQ(mapped.error(), "更新包地址不在配置的更新服务中");
    } else {
      ASSERT_TRUE(mapped) << c.url;
      EXPECT_EQ(*mapped, c.mapped);
    }
  }
}

TEST(UpdateChannel, WritesTheFacilityConfigurationOnlyWithAChannel) {
  json::Value plugins = json::Value::object();
  EXPECT_FALSE(updater_config(plugins, BuildSettings{}));
  EXPECT_FALSE(updater_config(plugins, BuildSettings{"https://u.example", ""}));
  // A refusal must leave the caller's object untouched, not half filled.
  EXPECT_EQ(plugins, json::Value::object());
  // The default build has no channel.
  EXPECT_FALSE(updater_config(plugins));

  // The old value is not an object, which shows that the entry is replaced as a whole and not
  // merged; the second key shows that neighbours are kept.
  plugins["updater"] = "old";
  plugins["other"] = 1;
  auto channel = updater_config(plugins, BuildSettings{"https://u.example/f/,https://u.example/f//", " KEY\n"});
  ASSERT_TRUE(channel);
  EXPECT_EQ(plugins["updater"], json::Value::parse(R"({"pubkey":"KEY","endpoints":["https://u.example/f/latest.json"],
                                                      "windows":{"installMode":"passive"}})"));
  EXPECT_EQ(plugins["other"], 1);
}

// Numbers are judged by how they are written: 3.0 and 1e3 are whole in value but still refused.
// The version goes up to 18446744073709551615, and one more fails. Null is accepted for min_app,
// rules and live but not for prompts. A repeated known field is an error, a repeated unknown one
// is ignored.
TEST(ContentPackFile, IsReadByItsOwnStrictRules) {
  struct Case {
    const char* text;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"version":3})", ""},
      {R"({"version":18446744073709551615,"other":[1,2],"other":3})", ""},  // other keys, even twice
      {R"({"version":3,"min_app":null,"prompts":{},"rules":null,"live":null})", ""},
      {R"({"version":3.0})", "内容包读不懂：invalid type"},
      {R"({"version":1e3})", "内容包读不懂：invalid type"},
      {R"({"version":-1})", "内容包读不懂：invalid type"},
      {R"({"version":"3"})", "内容包读不懂：invalid type"},
      {R"({"version":18446744073709551616})", "内容包读不懂："},
      {R"({"min_app":"1.0.0"})", "内容包读不懂：missing field `version`"},
      {R"({"version":3,"min_app":1})", "内容包读不懂：invalid type"},
      {R"({"version":3,"prompts":null})", "内容包读不懂：invalid type"},
      {R"({"version":3,"prompts":[]})", "内容包读不懂：invalid type"},
      {R"({"version":3,"prompts":{"plan":1}})", "内容包读不懂：invalid type"},
      {R"({"version":3,"version":4})", "内容包读不懂：duplicate field `version`"},
      {R"({"version":3,"live":{},"live":{}})", "内容包读不懂：duplicate field `live`"},
      {R"({"version":3} x)", "内容包读不懂："},
      {R"([3])", "内容包读不懂：invalid type"},
      {"", "内容包读不懂："},
  };
  for (const auto& c : cases) {
    auto pack = read_pack(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(pack) << c.text << ": " << (pack ? "" : pack.error());
    } else {
      ASSERT_FALSE(pack) << c.text;
      // Only the start is compared, so rows that give just the common prefix leave the parser's
      // own detail open.
      EXPECT_TRUE(pack.error().starts_with(c.error)) << c.text << ": " << pack.error();
    }
  }

  // A prompt name given twice is allowed here, unlike a repeated top-level field that the reader
  // knows.
  auto pack = read_pack(R"({"version":7,"min_app":"0.1.0","prompts":{"plan":"a","plan":"b"},"rules":{"x":1}})");
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->version, 7u);
  EXPECT_EQ(pack->min_app, "0.1.0");
  EXPECT_EQ(pack->prompts.at("plan"), "b");  // the later text wins
  EXPECT_EQ(pack->rules, json::Value::parse(R"({"x":1})"));
  EXPECT_FALSE(pack->live);
}

TEST(ContentPackReaders, GiveThePacksValuesOrTheBuiltInOnes) {
  // A Content starts with no pack, so every reader has to cope with that before the first replace.
  Content content;
  EXPECT_EQ(content.prompt("plan", "built-in"), "built-in");
  EXPECT_FALSE(content.version());
  EXPECT_FALSE(content.rules());

  auto pack = read_pack(R"({"version":2,"prompts":{"plan":"  pack text \n","calibration":" \u3000\n","x":"y"},
                            "live":{"alerts":{"op_lead":5}}})");
  ASSERT_TRUE(pack);
  // The pack is moved into the content; the local result is not to be read afterwards.
  content.replace(std::move(pack).value());
  EXPECT_EQ(content.version(), 2u);
  EXPECT_EQ(content.prompt("plan", "built-in"), "  pack text \n");  // as stored, untrimmed
  // Trimming only decides whether the text counts as present. The value handed out elsewhere is
  // the stored one.
  EXPECT_EQ(content.prompt("calibration", "built-in"), "built-in");  // only white space
  EXPECT_EQ(content.prompt("summary", "built-in"), "built-in");
  EXPECT_EQ(content.live(), json::Value::parse(R"({"alerts":{"op_lead":5}})"));
  // For rules and live the content offers no built-in value; an absent part comes back empty and
  // the caller supplies its own.
  EXPECT_FALSE(content.rules());
}

TEST(ReinstallBound, AsksForTheInstallerPageOnlyBelowAValidBound) {
  struct Case {
    const char* manifest;
    // Three outcomes: no value means no reinstall is needed, an empty string means it is needed
    // but no usable page was given, and other text is the page.
    std::optional<std::string> page;
  } cases[] = {
      {R"({"reinstall_below":"0.2.0","installer_page":"https://u.example/get"})", "https://u.example/get"},
      {R"({"reinstall_below":"0.2.0"})", ""},
      {R"({"reinstall_below":"0.2.0","installer_page":7})", ""},
      {R"({"reinstall_below":"0.1.0","installer_page":"https://u.example/get"})", std::nullopt},
      {R"({"reinstall_below":"0.0.9"})", std::nullopt},
      {R"({"reinstall_below":"v0.2.0","installer_page":"https://u.example/get"})", std::nullopt},
      {R"({"reinstall_below":0.2,"installer_page":"https://u.example/get"})", std::nullopt},
      {R"({"reinstall_below":"0.1.0+b"})", ""},  // build metadata takes part
      {R"({"installer_page":"https://u.example/get"})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  // The running version is 0.1.0+a. It is below 0.2.0 and 0.1.0+b, so those ask for a reinstall,
  // but above plain 0.1.0, so that does not.
  for (const auto& c : cases)
    EXPECT_EQ(reinstall_page(json::Value::parse(c.manifest), "0.1.0+a"), c.page) << c.manifest;
}

TEST(DownloadProgress, IsLetThroughOnlyAfterMoreThanHalfASecond) {
  using namespace std::chrono_literals;
  auto now = std::chrono::steady_clock::time_point{};
  // The gate reads the time through the callback, which refers to the local variable, so the loop
  // can move the clock without sleeping.
  ProgressGate gate([&] { return now; });
  struct Step {
    std::chrono::milliseconds advance;
    bool due;
  } steps[] = {{100ms, false}, {400ms, false}, {1ms, true}, {500ms, false}, {1ms, true}, {2000ms, true}, {0ms, false}};
  // Waiting adds up over refused calls: 100, then 500, then 501 ms, and only the last is let
  // through. That restarts the count, so the next 500 ms is refused and 501 passes. Exactly half a
  // second is never enough, and the first call gets no exception.
  for (const auto& s : steps) {
    now += s.advance;
    EXPECT_EQ(gate.due(), s.due) << s.advance.count();
  }
}

}  // namespace
}  // namespace zuvod::updates
