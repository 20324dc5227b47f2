// The key cookie a restarted run is handed: taken only in the form the
// origin makes keys in, so nothing passed along can weaken it.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/origin.h"

namespace zuvod::shell {
namespace {

bool fresh_form(const std::string& key) {
  return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(OriginKey, AHandedKeyIsKeptOnlyInTheOriginsOwnForm) {
  struct Case {
    const char* what;
    std::string given;
    bool kept;
  };
  const Case cases[] = {
      {"a key of the origin's form", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {"none", "", false},
      {"too short", std::string(63, 'a'), false},
      {"too long", std::string(65, 'a'), false},
      {"upper case", std::string(64, 'A'), false},
      {"not hex", std::string(63, 'a') + "g", false},
      {"a guessable word", "secret", false},
  };
  for (const auto& c : cases) {
    Origin::Options options;
    options.key = c.given;
    auto origin = Origin::start(options);
    ASSERT_TRUE(origin.ok()) << origin.error();
    const std::string key = (*origin)->key();
    EXPECT_EQ(key == c.given, c.kept) << c.what;
    EXPECT_TRUE(fresh_form(key)) << c.what << ": " << key;
    (*origin)->stop();
  }
  // Two runs without a handed key do not share one.
  auto first = Origin::start({});
  auto second = Origin::start({});
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE((*first)->key(), (*second)->key());
}

}  // namespace
}  // namespace zuvod::shell
