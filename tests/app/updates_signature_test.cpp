// test-label: updates
// Content packs signed at test time by the minisign program: which packs
// are taken, the saved pack at start-up, and the built-in values the
// planner and the live thresholds fall back to.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"
#include "app/params.h"
#include "app/store/beans.h"
#include "app/store/plans.h"
#include "app/updates/content.h"
#include "fixtures/update_feed.h"

namespace zuvod::updates {
namespace {

using update_testing::base64;
using update_testing::SigningKey;

// Signs packs with freshly made keys and follows them through verification, acceptance, loading
// from disk and use by the commands. verify judges the signature alone, accept adds the version
// checks after it, and load_saved reads the two files in the content folder and fills the given
// Content, or the one shared by the process when none is given. The two keys are made at first use
// and shared by the tests of one run. The last test changes the shared content, so it takes the
// built-in values before it loads a pack.
const std::string kPack = R"({"version":5,"prompts":{"plan":"pack plan prompt"}})";

// A local static: the key is made on the first call and then stays the same, so a pack signed in
// one place verifies against the public key read in another.
SigningKey& channel_key() {
  static SigningKey key;
  return key;
}
// A second valid key, so that a sound signature from the wrong signer can be tested.
SigningKey& other_key() {
  static SigningKey key;
  return key;
}

// Replaces only the text of the trusted comment and leaves both signature lines as they were. The
// file must contain that line with a line end after it.
std::string with_trusted_comment(const std::string& signature_file, const std::string& comment) {
  // The leading line break matters: without it the search would stop inside "untrusted comment: "
  // on the first line.
  const std::string label = "\ntrusted comment: ";
  const auto start = signature_file.find(label) + label.size();
  const auto end = signature_file.find('\n', start);
  return signature_file.substr(0, start) + comment + signature_file.substr(end);
}

// Two kinds of failure are kept apart. Text that cannot be decoded or parsed gives a format
// message for the signature or the key; a well-formed signature that does not fit gives one common
// message, whether the bytes, the comment, the signer or the legacy form is the cause.
TEST(ContentSignatures, OnlyAPreHashedSignatureOverTheExactBytesAndCommentByTheChannelKeyPasses) {
  const SigningKey& key = channel_key();
  const std::string good_file = key.signature_file(kPack, "pack 5");
  std::string tampered = kPack;
  // The first 5 in the pack is its version number, so the changed text is still valid JSON and
  // only the signature can refuse it.
  tampered[tampered.find('5')] = '6';
  struct Case {
    const char* name;
    std::string bytes;
    std::string signature;
    std::string key;
    std::string error;  // empty: verifies
  } cases[] = {
      {"good", kPack, base64(good_file), key.public_key(), ""},
      {"good, with a line end around the base64", kPack, "\n" + base64(good_file) + "\r\n", key.public_key(), ""},
      {"one byte changed", tampered, base64(good_file), key.public_key(), "签名对不上，内容包没有用"},
      {"trusted comment changed", kPack, base64(with_trusted_comment(good_file, "pack 6")), key.public_key(),
       "签名对不上，内容包没有用"},
      {"signed by another key", kPack, other_key().sign(kPack), key.public_key(), "签名对不上，内容包没有用"},
      {"legacy signature", kPack, key.sign(kPack, "pack 5", true), key.public_key(), "签名对不上，内容包没有用"},
      {"signature not base64", kPack, "not base64!", key.public_key(), "签名格式不对"},
      {"signature with a line break inside", kPack,
       base64(good_file).insert(20, "\n"), key.public_key(), "签名格式不对"},
      {"signature not a signature file", kPack, base64("untrusted comment: x\n"), key.public_key(), "签名格式不对"},
      {"signature that is not UTF-8", kPack, base64("\xff\xfe"), key.public_key(), "签名格式不对"},
      {"key not base64", kPack, base64(good_file), "%%%", "公钥格式不对"},
      {"key not a key file", kPack, base64(good_file), base64("untrusted comment: x\nAAAA\n"), "公钥格式不对"},
      {"key file given raw", kPack, base64(good_file), update_testing::read_file("/dev/null"), "公钥格式不对"},
  };
  for (const auto& c : cases) {
    // The arguments are key, bytes, signature, while the table lists the bytes first.
    auto verified = verify(c.key, c.bytes, c.signature);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << c.name << ": " << (verified ? "" : verified.error());
    } else {
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error(), c.error) << c.name;
    }
  }
}

TEST(ContentAcceptance, ChecksTheSignatureThenTheAppVersionThenTheVersionInUse) {
  const SigningKey& key = channel_key();
  // Signs each text properly, so a refused row fails for its version or content and not for its
  // signature.
  const auto pack = [&](const std::string& text) { return std::make_pair(text, key.sign(text)); };
  struct Case {
    const char* name;
    std::pair<std::string, std::string> signed_pack;
    const char* running;
    // Empty when no pack is in use, which leaves nothing to compare with.
    std::optional<std::uint64_t> current;
    std::string error;
  } cases[] = {
      {"first pack", pack(R"({"version":5})"), "0.1.0", std::nullopt, ""},
      {"newer", pack(R"({"version":5})"), "0.1.0", 4, ""},
      {"same version", pack(R"({"version":5})"), "0.1.0", 5, ""},
      {"older", pack(R"({"version":5})"), "0.1.0", 6, "内容包比正在用的旧"},
      {"app too old", pack(R"({"version":5,"min_app":"0.2.0"})"), "0.1.0", std::nullopt, "内容包要 0.2.0 以上的 App"},
      {"app new enough", pack(R"({"version":5,"min_app":"0.1.0"})"), "0.1.0", std::nullopt, ""},
      {"min_app not a version never blocks", pack(R"({"version":5,"min_app":"v9.0.0"})"), "0.1.0", std::nullopt, ""},
      {"min_app without patch never blocks", pack(R"({"version":5,"min_app":"9.0"})"), "0.1.0", std::nullopt, ""},
      {"unreadable but signed", pack(R"({"version":5.0})"), "0.1.0", std::nullopt, "内容包读不懂："},
      // The signature is checked before anything of the pack is read.
      {"unreadable and unsigned", {R"({"version":5.0})", key.sign("other")}, "0.1.0", std::nullopt,
       "签名对不上，内容包没有用"},
  };
  // With version 5 offered, 4 or 5 in use is accepted and 6 is refused, so taking the same pack
  // again is no error. A min_app such as v9.0.0 or 9.0 does not parse, and a running version is
  // never below such text, so it does not block.
  for (const auto& c : cases) {
    auto accepted = accept(c.signed_pack.first, c.signed_pack.second, key.public_key(), c.running, c.current);
    if (c.error.empty()) {
      EXPECT_TRUE(accepted) << c.name << ": " << (accepted ? "" : accepted.error());
    } else {
      ASSERT_FALSE(accepted) << c.name;
      // Compared as a prefix, because an unreadable pack adds the parser's detail after the common
      // text.
      EXPECT_TRUE(accepted.error().starts_with(c.error)) << c.name << ": " << accepted.error();
    }
  }
}

// Each test gets its own folder and its own empty Content, so nothing loaded here reaches the
// content shared by the process.
class SavedPack : public ::testing::Test {
 protected:
  // Writes both files exactly as given, whether or not they belong together; the tests rely on
  // that to save mismatched pairs.
  void save(const std::string& bytes, const std::string& signature) {
    std::filesystem::create_directories(dir.path() / "content");
    update_testing::write_file(dir.path() / "content" / "content.json", bytes);
    update_testing::write_file(dir.path() / "content" / "content.json.sig", signature);
  }
  // Built field by field and not through Channel::make, so nothing is normalised: the base already
  // has to end in a slash.
  Channel channel() const { return Channel{{"https://u.example/"}, channel_key().public_key()}; }

  testing_support::TempDir dir;
  Content content;
};

TEST_F(SavedPack, IsLoadedAtStartWhateverItsVersionWhenItStillVerifies) {
  const std::string pack = R"({"version":1,"prompts":{"plan":"saved"}})";
  save(pack, channel_key().sign(pack));
  // No version in use is passed, so a pack with version 1 loads as well as a later one would.
  load_saved(dir.path(), channel(), "0.1.0", content);
  EXPECT_EQ(content.version(), 1u);
  EXPECT_EQ(content.prompt("plan", "built-in"), "saved");
}

TEST_F(SavedPack, IsSkippedSilentlyWhenItDoesNotVerifyIsIncompleteOrNeedsANewerApp) {
  const std::string needs_newer = R"({"version":9,"min_app":"1.0.0"})";
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no files", [] {}},
      {"no signature file",
       [&] {
         // Saves both files first and then removes one, so the pack is there and only its
         // signature is missing.
         save(kPack, "");
         std::filesystem::remove(dir.path() / "content" / "content.json.sig");
       }},
      {"tampered pack", [&] { save(R"({"version":6,"prompts":{"plan":"pack plan prompt"}})", channel_key().sign(kPack)); }},
      {"signature not UTF-8", [&] { save(kPack, "\xff"); }},
      {"returned to an older build", [&] { save(needs_newer, channel_key().sign(needs_newer)); }},
  };
  // All rows share one Content, which must stay empty throughout; a row that wrongly loaded a pack
  // would also fail the rows after it.
  for (const auto& c : cases) {
    // Clears the files of the previous row, which would otherwise still be found by a row that
    // writes none.
    std::filesystem::remove_all(dir.path() / "content");
    c.arrange();
    load_saved(dir.path(), channel(), "0.1.0", content);
    EXPECT_FALSE(content.version()) << c.name;
  }
}

// The planner and the live thresholds through the real commands: a signed
// pack replaces the built-in numbers, a tampered one leaves them in place.
TEST(ContentFallback, ASignedPackReplacesThePlannerAndLiveNumbersATamperedOneDoesNot) {
  app_testing::Harness h;
  auto& state = h.publish();
  dispatch::Dispatcher d{h.app};
  commands::bind_plans(d);
  commands::bind_app(d);
  // Written straight to the store. This bean is one whose charge temperature comes from
  // charge_dense, the number that the pack changes later.
  auto bean = beans::save_bean(*state.db.lock(), std::nullopt,
                               BeanInfo{"Yirga", "ET", "水洗", "74110", "1900", 760, 10.5, ""});
  ASSERT_TRUE(bean);
  // Asks for a plan in rules mode through the dispatcher, so the temperature shows which rule
  // numbers the planner really used.
  const auto plan_charge = [&] {
    auto a = app_testing::deliver(
        d, "generate_plan",
        fmt::format(R"({{"req":{{"bean_id":"{}","flavor":{{"style":"balanced","notes":""}},"batch_g":600,)"
                    R"("mode":"rules","request_id":"r"}}}})",
                    bean->id));
    EXPECT_TRUE(a.answer.ok) << a.answer.json;
    return json::Value::parse(a.answer.json)["base_plan"]["charge_temp"].get<double>();
  };
  const auto live = [&] {
    auto a = app_testing::deliver(d, "live_params", "{}");
    EXPECT_TRUE(a.answer.ok) << a.answer.json;
    return json::Value::parse(a.answer.json);
  };
  // Both values are taken before a pack is loaded and serve as the reference for the rest of the
  // test.
  const double builtin_charge = plan_charge();
  const json::Value builtin_live = live();
  EXPECT_EQ(builtin_charge, RuleParams::defaults().charge_dense);

  const std::string pack =
      R"({"version":3,"rules":{"charge_dense":199},"live":{"alerts":{"op_lead":4}},"prompts":{"plan":"P"}})";
  std::string tampered = pack;
  // The replacement has the same length and keeps the JSON readable, so a pack taken by mistake
  // would show up as 189.
  tampered.replace(tampered.find("199"), 3, "189");
  const Channel channel{{"https://u.example/"}, channel_key().public_key()};
  // The signature is always made over the untouched pack, so it fits only when those same bytes
  // are saved.
  const auto save = [&](const std::string& bytes) {
    std::filesystem::create_directories(h.dir.path() / "content");
    update_testing::write_file(h.dir.path() / "content" / "content.json", bytes);
    update_testing::write_file(h.dir.path() / "content" / "content.json.sig", channel_key().sign(pack));
  };

  // The tampered pack comes first, while none is in use, so the missing version and unchanged
  // numbers come from its refusal.
  save(tampered);
  load_saved(h.dir.path(), channel, "0.1.0");
  EXPECT_FALSE(current_content().version());
  EXPECT_EQ(plan_charge(), builtin_charge);
  EXPECT_EQ(live(), builtin_live);
  EXPECT_EQ(prompt("plan", "built-in"), "built-in");

  save(pack);
  load_saved(h.dir.path(), channel, "0.1.0");
  EXPECT_EQ(current_content().version(), 3u);
  // The commands were bound before the pack was loaded, so they look up the current numbers at
  // each call.
  EXPECT_EQ(plan_charge(), 199);
  EXPECT_EQ(live()["alerts"]["op_lead"], 4);
  // The pack's live part names only op_lead; it is laid over the built-in values, and op_late
  // keeps its own.
  EXPECT_EQ(live()["alerts"]["op_late"], builtin_live["alerts"]["op_late"]);
  EXPECT_EQ(prompt("plan", "built-in"), "P");
}

}  // namespace
}  // namespace zuvod::updates
