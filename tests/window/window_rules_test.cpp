// Where the window lets a navigation go: only the page's own origin stays in
// the view, and only ordinary web and mail links are handed to the desktop.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/window.h"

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

}  // namespace
