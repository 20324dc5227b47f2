/*
 * Saves preferences, the machine profile and the AI gateway settings by command name, then checks
 * the settings rows left behind and what reading them gives. Other tests plant raw text with
 * put_setting to see what the readers make of it. The readers differ: preferences that do not read
 * become the defaults, while a machine, offsets or gateway row that does not read is an error,
 * which also fails app_info as a whole. A saved machine has two homes, the settings row and the
 * engine, so both are compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/info.h"
#include "app/commands/prefs.h"
#include "app/commands/prefs_ai.h"
#include "records_fixture.h"

namespace zuvod {
namespace {

using commands_testing::RecordsTest;

class PrefsTest : public RecordsTest {};

TEST_F(PrefsTest, SavePrefsRepairsEachFieldAndStoresWhatItReplies) {
  // Saving mends a value of the right type instead of refusing it, so each case pairs an odd input
  // with the full record it must turn into.
  struct Case {
    const char* prefs;
    const char* stored;  // the whole record as stored and replied
  };
  // Language and unit are matched exactly, so EN and f fall back to zh and C, and a blank currency
  // becomes ¥. Volume is held between 0 and 1: 1.7 gives 1.0 and -0.5 gives 0.0. A currency keeps
  // four characters at most: "ab  cd" is cut to "ab" with two spaces after it, and the second trim
  // leaves "ab".
  const std::vector<Case> cases = {
      {R"({"language":"EN","temp_unit":"f","currency":"  ","sound_volume":1.7})",
       R"({"sound":true,"sound_volume":1.0,"language":"zh","temp_unit":"C","currency":"¥","ai_autocomplete":false,"local_complete":true})"},
      {R"({"language":"en","temp_unit":"F","sound_volume":-0.5})",
       R"({"sound":true,"sound_volume":0.0,"language":"en","temp_unit":"F","currency":"¥","ai_autocomplete":false,"local_complete":true})"},
      // Characters, not bytes; trimmed again after the cut.
      {R"({"currency":"ABCDEFGHI"})",
       R"({"sound":true,"sound_volume":0.6,"language":"zh","temp_unit":"C","currency":"ABCD","ai_autocomplete":false,"local_complete":true})"},
      {R"({"currency":"　€ "})",
       R"({"sound":true,"sound_volume":0.6,"language":"zh","temp_unit":"C","currency":"€","ai_autocomplete":false,"local_complete":true})"},
      {R"({"currency":"ab  cd"})",
       R"({"sound":true,"sound_volume":0.6,"language":"zh","temp_unit":"C","currency":"ab","ai_autocomplete":false,"local_complete":true})"},
      {R"({"currency":"人民币元整"})",
       R"({"sound":true,"sound_volume":0.6,"language":"zh","temp_unit":"C","currency":"人民币元","ai_autocomplete":false,"local_complete":true})"},
      // Missing keys take their defaults; switches are kept as given.
      {R"({"sound":false,"ai_autocomplete":true,"local_complete":false})",
       R"({"sound":false,"sound_volume":0.6,"language":"zh","temp_unit":"C","currency":"¥","ai_autocomplete":true,"local_complete":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefs);
    const auto reply = ok("save_prefs", std::string(R"({"prefs":)") + c.prefs + "}");
    // The reply is compared as a parsed value, where key order does not count. The stored row is
    // compared as text, which also pins the order of the keys and the form 1.0 rather than 1.
    EXPECT_EQ(reply, json::Value::parse(c.stored));
    EXPECT_EQ(setting("prefs"), std::string(c.stored));
    EXPECT_EQ(json::to_value(commands::prefs(*state.db.lock())), reply);
  }
}

TEST_F(PrefsTest, SavePrefsRefusesAnArgumentThatDoesNotReadAndStoresNothing) {
  EXPECT_NE(refused("save_prefs", R"({"prefs":{"sound":true,"sound":false}})").find("duplicate field `sound`"),
            std::string::npos);
  // A value of the wrong type is refused, unlike one of the right type that is out of range, which
  // is mended.
  EXPECT_NE(refused("save_prefs", R"({"prefs":{"sound":"yes"}})").find("invalid type"), std::string::npos);
  EXPECT_FALSE(setting("prefs"));
}

TEST_F(PrefsTest, StoredPrefsReadFieldByFieldOrAsTheWholeDefault) {
  const Prefs defaults;
  struct Case {
    std::optional<std::string> stored;
    Prefs expected;
  };
  Prefs english;
  english.language = "en";
  Prefs loud;
  loud.sound_volume = 3;  // reading does not clamp
  // An unknown key is ignored, but one field of the wrong type costs the whole record, so the good
  // language beside "sound":"yes" is lost too. A repeated key or text after the closing brace does
  // the same, while trailing spaces do no harm.
  const std::vector<Case> cases = {
      {std::nullopt, defaults},
      {R"({"language":"en"})", english},
      {R"({"language":"en","other":1})", english},
      {R"({"language":"en","sound":"yes"})", defaults},
      {R"({"sound_volume":3})", loud},
      {R"({"language":"en","language":"en"})", defaults},
      {R"({"language":"en"} x)", defaults},
      {R"({"language":"en"}  )", english},
      {"not json", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    // The row of the case before is removed first, so that the case without a row really reads an
    // empty place.
    sql("DELETE FROM settings WHERE key='prefs'");
    if (c.stored) {
      ASSERT_TRUE(state.db.lock()->put_setting("prefs", *c.stored));
    }
    EXPECT_EQ(commands::prefs(*state.db.lock()), c.expected);
  }
}

// A valid simulator profile as the settings page sends it.
json::Value sim_profile() {
  // Controls such as power_scale and hb are left out, so a test that patches one in sets only the
  // fields it names.
  return json::Value::parse(R"({"name":"小烘","capacity_g":500,"default_batch_g":300,"device":"sim",
                                "sim_heat_bias":1.0,"ror_window":30})");
}

TEST_F(PrefsTest, SaveMachineRefusesABadProfileAndChangesNothing) {
  struct Case {
    const char* patch;  // merged into the valid profile
    const char* message;
  };
  // Each patch is merged into a fresh profile, so the faults do not add up from case to case. The
  // blank name holds an ideographic space as well as a plain one, and both count as nothing.
  const std::vector<Case> cases = {
      {R"({"device":"HB"})", "不认识的设备类型：HB"},
      {R"({"device":""})", "不认识的设备类型："},
      {R"({"default_batch_g":0})", "机器名称、容量和默认批量都要填"},
      {R"({"capacity_g":-1})", "机器名称、容量和默认批量都要填"},
      {R"({"name":" 　"})", "机器名称、容量和默认批量都要填"},
      // The name check comes before the device check.
      {R"({"name":"","device":"HB"})", "机器名称、容量和默认批量都要填"},
      {R"({"power_scale":{"max":0}})", "火力的单位要填（最多 8 个字），满刻度要大于 0"},
      {R"({"device":"hb","hb":{"port":"  "}})", "还没有选串口"},
  };
  // This is a copy taken under a lock that ends with the statement, so the engine is free while
  // the commands run and can be compared with its former profile afterwards.
  const MachineProfile before = state.engine.lock()->machine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    auto profile = sim_profile();
    profile.merge_patch(json::Value::parse(c.patch));
    EXPECT_EQ(refused("save_machine", json::Value{{"machine", profile}}.dump()), c.message);
  }
  EXPECT_FALSE(setting("machine"));
  EXPECT_EQ(state.engine.lock()->machine, before);
}

TEST_F(PrefsTest, SaveMachineClampsBiasAndWindowThenStoresAndHandsTheProfileToTheEngine) {
  auto profile = sim_profile();
  // A batch above the capacity is accepted; the name is stored untrimmed.
  profile.merge_patch(json::Value::parse(
      R"({"name":" 小烘 ","default_batch_g":800,"sim_heat_bias":2,"ror_window":5})"));
  // Success is answered with null, which is what a default json::Value is. The limited values
  // therefore have to be read from the store.
  EXPECT_EQ(ok("save_machine", json::Value{{"machine", profile}}.dump()), json::Value());

  auto stored = commands::machine(*state.db.lock());
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(stored->name, " 小烘 ");
  EXPECT_EQ(stored->default_batch_g, 800);
  // The bias is held between 0.85 and 1.15 and the window between 15 and 60, so here 2 becomes
  // 1.15 and 5 becomes 15. The second save below tries the other ends with 0.1 and 99.
  EXPECT_EQ(stored->sim_heat_bias, 1.15);
  EXPECT_EQ(stored->ror_window, 15);
  // The engine must hold the profile after limiting, not as it was sent, or it would run with
  // other values than the ones read back at the next start.
  EXPECT_EQ(state.engine.lock()->machine, *stored);

  profile.merge_patch(json::Value::parse(R"({"sim_heat_bias":0.1,"ror_window":99})"));
  ok("save_machine", json::Value{{"machine", profile}}.dump());
  stored = commands::machine(*state.db.lock());
  EXPECT_EQ(stored->sim_heat_bias, 0.85);
  EXPECT_EQ(stored->ror_window, 60);
}

TEST_F(PrefsTest, StoredMachineReadsWithDefaultsOrFailsAsAFormatError) {
  // A null pointer means no row at all, which reads differently from a row holding an empty
  // object.
  auto read = [&](const char* text) {
    sql("DELETE FROM settings WHERE key='machine'");
    if (text) {
      EXPECT_TRUE(state.db.lock()->put_setting("machine", text));
    }
    return commands::machine(*state.db.lock());
  };
  auto fresh = read(nullptr);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, MachineProfile{});

  // Without a row the default profile is returned, but a stored object has to carry the required
  // fields. The error names the missing one.
  auto empty = read("{}");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), AppError::Kind::Json);
  EXPECT_NE(empty.error().display().find("name"), std::string::npos);

  // The closing brace is left off on purpose: each case below appends one more field and then
  // closes the object.
  const std::string base = R"({"name":"a","capacity_g":1,"default_batch_g":1,"device":"sim","sim_heat_bias":1,"ror_window":30)";
  auto scaled = read((base + R"(,"power_scale":{"max":80}})").c_str());
  ASSERT_TRUE(scaled) << scaled.error().display();
  // A scale that gives only max takes % as its unit and no balance. The drum setting, absent
  // altogether, becomes its default.
  EXPECT_EQ(scaled->power_scale, (ControlScale{"%", 80, std::nullopt}));
  EXPECT_EQ(scaled->drum, DrumSetting{});

  auto balance_null = read((base + R"(,"power_scale":{"balance":null}})").c_str());
  ASSERT_TRUE(balance_null);
  EXPECT_FALSE(balance_null->power_scale.balance);

  // Null stands for absence only where the field is optional: balance accepts it, max does not.
  auto max_null = read((base + R"(,"power_scale":{"max":null}})").c_str());
  ASSERT_FALSE(max_null);
  EXPECT_EQ(max_null.error().kind(), AppError::Kind::Json);
}

TEST_F(PrefsTest, GatewayAddressMustBeHttpsOrPlainHttpToThisComputerOnly) {
  struct Case {
    const char* base_url;
    std::optional<std::string> stored;  // none: refused
  };
  // Spaces around the address and slashes at its end are dropped, and a path is kept. The host of
  // a plain http address must be the whole name, so localhost.example.net fails although it begins
  // with localhost. Matching is case-sensitive, a colon must be followed by digits alone, and
  // https needs a host before its path.
  const std::vector<Case> cases = {
      {"  https://gw.example.com//  ", "https://gw.example.com"},
      {"https://gw.example.com/ai/", "https://gw.example.com/ai"},
      {"http://localhost", "http://localhost"},
      {"http://localhost:8787/", "http://localhost:8787"},
      {"http://127.0.0.1:9000/v1", "http://127.0.0.1:9000/v1"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      // Only this computer may be reached in the clear.
      {"http://localhost.example.net", std::nullopt},
      {"http://127.0.0.1.nip.io", std::nullopt},
      {"http://user@localhost", std::nullopt},
      {"http://localhost@evil.example", std::nullopt},
      {"http://localhost:pw@evil.example", std::nullopt},
      {"http://gw.example.com", std::nullopt},
      {"http://LOCALHOST", std::nullopt},
      {"http://localhost:", std::nullopt},
      {"http://localhost:80a", std::nullopt},
      {"http://[::1", std::nullopt},
      {"http://[::2]", std::nullopt},
      {"HTTPS://gw.example.com", std::nullopt},
      {"ftp://localhost", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://gw.example.com/a b", std::nullopt},
      {"garbage", std::nullopt},
      {"", std::nullopt},
  };
  const std::string previous = R"({"base_url":"https://before.example","model":"m","complete_model":""})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url);
    // A known row is planted before each case, so a refusal can be shown to leave its text exactly
    // as it was.
    ASSERT_TRUE(state.db.lock()->put_setting("ai", previous));
    const std::string args =
        json::Value{{"settings", {{"base_url", c.base_url}, {"model", " gemini_pro "}, {"complete_model", "f"}}}}
            .dump();
    if (c.stored) {
      EXPECT_EQ(ok("save_ai_settings", args), json::Value());
      EXPECT_EQ(json::Value::parse(*setting("ai")),
                (json::Value{{"base_url", *c.stored}, {"model", "gemini_pro"}, {"complete_model", "f"}}));
    } else {
      EXPECT_EQ(refused("save_ai_settings", args), "网关地址必须以 https:// 开头（本机调试可以用 http://localhost）");
      EXPECT_EQ(setting("ai"), previous);
    }
  }
}

TEST_F(PrefsTest, GatewayModelMustNotBeBlankAndTheAddressIsCheckedFirst) {
  // The whole answer is returned instead of going through ok or refused, because this test needs
  // both outcomes.
  auto save = [&](const char* base_url, const char* model, const char* complete) {
    return call("save_ai_settings",
                json::Value{{"settings", {{"base_url", base_url}, {"model", model}, {"complete_model", complete}}}}
                    .dump());
  };
  auto blank = save("https://gw.example.com", "   ", "x");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.json, R"("模型别名不能为空")");
  // With both fields wrong only the address is complained of, which shows the order of the two
  // checks.
  auto both = save("http://gw.example.com", "", "x");
  EXPECT_EQ(both.json, R"("网关地址必须以 https:// 开头（本机调试可以用 http://localhost）")");
  EXPECT_FALSE(setting("ai"));

  EXPECT_TRUE(save("https://gw.example.com", "m", "  ").ok);
  auto settings = commands::ai_settings(*state.db.lock());
  ASSERT_TRUE(settings);
  // A completion model saved as blank is stored as an empty text and stays so when read. It does
  // not turn into the default, which is used only when the key is missing.
  EXPECT_EQ(settings->complete_model, "");
}

TEST_F(PrefsTest, AiSettingsAreTheDefaultsUntilSavedAndAnUnreadableRowIsAFormatError) {
  auto fresh = commands::ai_settings(*state.db.lock());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, (AiSettings{std::string(ai::staging_url()), "gemini_pro", "gemini_flash"}));
  EXPECT_TRUE(std::string(ai::staging_url()).starts_with("https://"));
  EXPECT_TRUE(std::string(ai::prod_url()).starts_with("https://"));

  ASSERT_TRUE(state.db.lock()->put_setting("ai", R"({"base_url":"https://x.example/","model":"m"})"));
  auto stored = commands::ai_settings(*state.db.lock());
  ASSERT_TRUE(stored);
  // Reading tidies the address as saving does, so the slash at the end is gone, and the missing
  // complete_model becomes gemini_flash.
  EXPECT_EQ(*stored, (AiSettings{"https://x.example", "m", "gemini_flash"}));

  ASSERT_TRUE(state.db.lock()->put_setting("ai", R"({"base_url":"https://x.example","model":"m"} tail)"));
  auto broken = commands::ai_settings(*state.db.lock());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), AppError::Kind::Json);
}

TEST_F(PrefsTest, AppInfoOnANewInstallationHasItsKeysInOrderAndTheDefaults) {
  auto a = call("app_info", "{}");
  ASSERT_TRUE(a.ok) << a.json;
  // The ordered parser keeps the keys as they were sent. A plain json::Value could not show their
  // order, since it sorts them.
  const auto info = json::Ordered::parse(a.json);
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "data_dir", "has_api_key", "key", "ai", "machine",
                                            "machine_offsets", "prefs", "staging_url", "prod_url"}));
  EXPECT_EQ(info["version"], "0.1.0");
  EXPECT_EQ(info["data_dir"], state.data_dir);
  EXPECT_EQ(info["has_api_key"], false);
  EXPECT_EQ(info["key"].dump(), R"({"state":"missing","source":null,"note":null})");
  EXPECT_EQ(info["ai"]["base_url"], info["staging_url"]);
  EXPECT_EQ(info["ai"]["model"], "gemini_pro");
  EXPECT_EQ(info["machine"].dump(), json::to_ordered(MachineProfile{}).dump());
  EXPECT_EQ(info["machine_offsets"].dump(), "{}");
  EXPECT_EQ(info["prefs"].dump(), json::to_ordered(Prefs{}).dump());
  EXPECT_NE(info["prod_url"], info["staging_url"]);
}

TEST_F(PrefsTest, AppInfoWritesOffsetsInKindOrderAndFailsOnAnUnreadableStoredValue) {
  ASSERT_TRUE(state.db.lock()->put_setting("machine_offsets", R"({"drum":0.5,"charge_temp":-3})"));
  ASSERT_TRUE(state.db.lock()->put_setting("prefs", "not json"));
  auto a = call("app_info", "{}");
  ASSERT_TRUE(a.ok) << a.json;
  // The offsets were stored with drum first and come out with charge_temp first. The integer -3 is
  // written as -3.0 because offsets are held as floating-point numbers.
  EXPECT_EQ(json::Ordered::parse(a.json)["machine_offsets"].dump(), R"({"charge_temp":-3.0,"drum":0.5})");
  // Unreadable preferences read as the defaults.
  EXPECT_EQ(json::Ordered::parse(a.json)["prefs"].dump(), json::to_ordered(Prefs{}).dump());

  struct Case {
    const char* key;
    const char* value;
  };
  // These are a list where an object is expected, an unknown kind of offset, a machine without its
  // name, and text that breaks off. The unreadable prefs row from above is still there and is not
  // what fails the call.
  for (const auto& c : std::vector<Case>{{"machine_offsets", "[1,2]"},
                                         {"machine_offsets", R"({"nope":1})"},
                                         {"machine", R"({"capacity_g":1})"},
                                         {"ai", "{"}}) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    // All three rows are cleared so that the bad value of the case before cannot be the one that
    // fails this call.
    sql("DELETE FROM settings WHERE key IN ('machine_offsets','machine','ai')");
    ASSERT_TRUE(state.db.lock()->put_setting(c.key, c.value));
    EXPECT_TRUE(refused("app_info", "{}").starts_with("数据格式错误："));
  }
}

}  // namespace
}  // namespace zuvod
