// The origin's readers of request headers, on their own: the call tag that
// orders a page's calls, and the coding and validator a client asks for.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/shell/origin_assets.h"
#include "app/shell/origin_guard.h"

namespace zuvod::shell {
namespace {

TEST(CallTag, OnlyAShortPageIdAndANumberFromOneMakeATag) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::uint64_t> seq;  // nullopt: refused
    std::string page = "p";
  };
  const Case cases[] = {
      {"the first call", "p.1", 1},
      {"letters, digits, dash and underscore", "aZ9-_.42", 42, "aZ9-_"},
      {"the longest page id", std::string(64, 'a') + ".7", 7, std::string(64, 'a')},
      {"the largest number", "p.999999999999999", 999999999999999},
      {"a page id too long", std::string(65, 'a') + ".1", std::nullopt},
      // More digits could wrap round to a small number and jump the queue.
      {"a number too long", "p.1000000000000000", std::nullopt},
      {"twenty digits", "p.18446744073709551617", std::nullopt},
      {"number zero", "p.0", std::nullopt},
      {"a leading zero", "p.01", std::nullopt},
      {"a sign", "p.+1", std::nullopt},
      {"a space", "p. 1", std::nullopt},
      {"no number", "p.", std::nullopt},
      {"no page", ".1", std::nullopt},
      {"no dot", "p1", std::nullopt},
      {"a dot in the page id", "p.1.2", std::nullopt},
      {"a byte beyond ASCII", "\xc3\xbc.1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto tag = origin_guard::parse_ipc_tag(c.text);
    ASSERT_EQ(tag.has_value(), c.seq.has_value()) << c.what;
    if (!tag) continue;
    EXPECT_EQ(tag->seq, *c.seq) << c.what;
    EXPECT_EQ(tag->page, c.page) << c.what;
  }
}

TEST(AcceptEncoding, BrotliGoesOnlyToAClientThatAdmitsIt) {
  struct Case {
    const char* header;
    bool admits;
  };
  const Case cases[] = {
      {"br", true},
      {"gzip, deflate, br", true},
      {"BR", true},
      {"gzip ;q=1, br ; q=0.5", true},
      {"br;q=1", true},
      {"br;level=5", true},
      // A q of 0 is the client saying it cannot read the coding.
      {"br;q=0", false},
      {"gzip, br; Q=0.000", false},
      {"gzip, deflate", false},
      {"brotli", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_assets::accepts_coding(c.header, "br"), c.admits) << '"' << c.header << '"';
  }
}

TEST(IfNoneMatch, AHeldVersionIsNamedWeaklyOrByTheWildcard) {
  const std::string tag = R"(W/"abc")";
  struct Case {
    const char* header;
    bool names;
  };
  const Case cases[] = {
      {R"(W/"abc")", true},
      {R"("abc")", true},
      {R"("old", W/"abc")", true},
      {"*", true},
      {R"(W/"abd")", false},
      {R"("ab")", false},
      {"", false},
      {",", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_assets::names_tag(c.header, tag), c.names) << c.header;
  }
}

}  // namespace
}  // namespace zuvod::shell
