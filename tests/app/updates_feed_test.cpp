// test-label: updates
// The update work against an HTTPS feed on 127.0.0.1 whose certificate comes
// from a test authority: content checks, application update checks and
// their outcomes, download caps, install and the installer page, and the
// update commands through the dispatcher.
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <future>
#include <thread>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"
#include "app/engine.h"
#include "app/updates/check.h"
#include "app/updates/content.h"
#include "app/updates/facility.h"
#include "app/updates/install.h"
#include "app/updates/setup.h"
#include "app/updates/status.h"
#include "fixtures/eventually.h"
#include "fixtures/update_feed.h"

namespace zuvod::updates {
namespace {

using testing_support::eventually;
using update_testing::Answer;
using update_testing::read_file;

using update_testing::authority;
using update_testing::channel_key;

class UpdateFeedTest : public ::testing::Test {
 protected:
  UpdateFeedTest() {
    std::filesystem::create_directories(program.parent_path());
    update_testing::write_file(program, "the old build");
    write_opener();
    use_bases({"a", "b"});
  }

  // The channel as a build with these endpoint folders of the feed would have it.
  void use_bases(const std::vector<std::string>& folders) {
    std::string endpoints;
    for (const auto& f : folders) endpoints += (endpoints.empty() ? "" : ",") + feed.base(f);
    Feed settings;
    settings.settings = BuildSettings{endpoints, channel_key().public_key()};
    settings.http.ca_file = authority().ca_file();
    settings.opener = opener.string();
    settings.program = program;
    h.app.updates->feed = settings;
    channel = h.app.updates->open();
    ASSERT_TRUE(channel);
  }

  // An opener that only writes down what it was asked to show.
  void write_opener() {
    opener = h.dir.path() / "opener";
    update_testing::write_file(opener, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{}'\n", opened_log().string()));
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  }
  std::filesystem::path opened_log() const { return h.dir.path() / "opened.log"; }

  // A manifest offering `version` with its package at `url` signed by `signature`.
  static std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                              const std::string& extra = "") {
    json::Value m = {{"version", version}, {"notes", "better roasts"}, {"pub_date", "2026-12-01T00:00:00Z"}};
    m["platforms"][std::string(platform_key())] = {{"url", url}, {"signature", signature}};
    if (!extra.empty()) m.update(json::Value::parse(extra));
    return m.dump();
  }
  // Publishes a package under `folder` of the feed and returns its address there.
  std::string publish_package(const std::string& folder, const std::string& bytes, bool chunked = false) {
    feed.set("/" + folder + "/pkg/zadid-ize_0.2.0_amd64.deb", Answer{200, bytes, {}, chunked});
    return feed.base(folder) + "pkg/zadid-ize_0.2.0_amd64.deb";
  }

  std::vector<json::Value> update_events() const {
    std::vector<json::Value> out;
    for (const auto& e : h.sink.named("app://update")) out.push_back(json::Value::parse(e.payload));
    return out;
  }

  app_testing::Harness h;
  update_testing::Feed feed{authority()};
  std::optional<Channel> channel;
  std::filesystem::path opener;
  // The installed program whose folder an install replaces.
  const std::filesystem::path program = h.dir.path() / "install" / "zuvod" / "zadid-ize";
  const std::string package = std::string(3000, 'p') + "the new build";
};

// ---- the application update check ----

TEST_F(UpdateFeedTest, CheckOutcomesFollowTheEndpointsInOrder) {
  const std::string good_sig = channel_key().sign(package);
  struct Case {
    const char* name;
    std::function<void()> arrange;  // sets the feed's answers
    std::string state;
    std::string error;                      // failed: the message
    std::vector<std::string> not_asked;     // paths that must not have been requested
    std::vector<std::string> asked;         // paths that must have been requested
  } cases[] = {
      {"first fails, second has nothing newer",
       [&] {
         feed.set("/a/latest.json", Answer{500, "oops"});
         feed.set("/b/latest.json", Answer{200, manifest("0.1.0", publish_package("b", package), good_sig)});
       },
       "latest", "", {"/b/pkg/zadid-ize_0.2.0_amd64.deb"}, {"/a/latest.json", "/b/latest.json"}},
      {"first answers 204",
       [&] { feed.set("/a/latest.json", Answer{204, ""}); },
       "latest", "", {}, {"/a/latest.json", "/b/latest.json"}},
      {"every endpoint fails: the last one's message",
       [&] {
         feed.set("/a/latest.json", Answer{500, ""});
         feed.set("/b/latest.json", Answer{502, ""});
       },
       "failed", "检查更新失败：更新服务回了 502", {}, {"/a/latest.json", "/b/latest.json"}},
      {"first offers: the second is never asked",
       [&] { feed.set("/a/latest.json", Answer{200, manifest("0.2.0", publish_package("a", package), good_sig)}); },
       "ready", "", {"/b/latest.json"}, {"/a/pkg/zadid-ize_0.2.0_amd64.deb"}},
      {"package named under the first base is fetched from the second",
       [&] {
         feed.set("/a/latest.json", Answer{503, ""});
         publish_package("b", package);
         feed.set("/b/latest.json",
                  Answer{200, manifest("0.2.0", feed.base("a") + "pkg/zadid-ize_0.2.0_amd64.deb", good_sig)});
       },
       "ready", "", {"/a/pkg/zadid-ize_0.2.0_amd64.deb"}, {"/b/pkg/zadid-ize_0.2.0_amd64.deb"}},
      {"package under no base",
       [&] {
         feed.set("/a/latest.json", Answer{500, ""});
         feed.set("/b/latest.json", Answer{200, manifest("0.2.0", "https://elsewhere.example/p.deb", good_sig)});
       },
       "failed", "检查更新失败：更新包地址不在配置的更新服务中", {}, {}},
      {"package signature does not match",
       [&] {
         feed.set("/a/latest.json", Answer{500, ""});
         feed.set("/b/latest.json",
                  Answer{200, manifest("0.2.0", publish_package("b", package + "x"), good_sig)});
       },
       "failed", "检查更新失败：安装包的签名对不上，没有用", {}, {"/b/pkg/zadid-ize_0.2.0_amd64.deb"}},
      {"package signature that is not a signature",
       [&] {
         feed.set("/a/latest.json", Answer{500, ""});
         feed.set("/b/latest.json", Answer{200, manifest("0.2.0", publish_package("b", package), "notbase64!")});
       },
       "failed", "检查更新失败：安装包的签名格式不对", {}, {"/b/pkg/zadid-ize_0.2.0_amd64.deb"}},
      {"package missing",
       [&] {
         feed.set("/a/latest.json", Answer{500, ""});
         feed.set("/b/latest.json", Answer{200, manifest("0.2.0", feed.base("b") + "pkg/gone.deb", good_sig)});
       },
       "failed", "检查更新失败：更新服务回了 404", {}, {"/b/pkg/gone.deb"}},
      {"manifest without this machine's package",
       [&] {
         feed.set("/a/latest.json", Answer{500, ""});
         feed.set("/b/latest.json", Answer{200, R"({"version":"0.2.0","platforms":{"windows-x86_64":{}}})"});
       },
       "failed", fmt::format("检查更新失败：更新清单里没有 {} 的安装包", platform_key()), {}, {}},
      {"manifest that is not JSON",
       [&] {
         feed.set("/a/latest.json", Answer{500, ""});
         feed.set("/b/latest.json", Answer{200, "<html>"});
       },
       "failed", "检查更新失败：更新清单读不懂：", {}, {}},
      {"redirect is not followed",
       [&] {
         feed.set("/a/latest.json", Answer{302, "", {{"Location", "/b/latest.json"}}});
         feed.set("/b/latest.json", Answer{500, ""});
       },
       "failed", "检查更新失败：更新服务回了 500", {}, {}},
      {"reinstall: the page mapped onto the endpoint, nothing downloaded",
       [&] {
         feed.set("/a/latest.json", Answer{500, ""});
         feed.set("/b/latest.json",
                  Answer{200, manifest("0.2.0", publish_package("b", package), good_sig,
                                       fmt::format(R"({{"reinstall_below":"0.2.0","installer_page":"{}get"}})",
                                                   feed.base("a")))});
       },
       "reinstall", "", {"/b/pkg/zadid-ize_0.2.0_amd64.deb"}, {}},
      {"reinstall without a page",
       [&] {
         feed.set("/a/latest.json", Answer{500, ""});
         feed.set("/b/latest.json",
                  Answer{200, manifest("0.2.0", publish_package("b", package), good_sig, R"({"reinstall_below":"0.2.0"})")});
       },
       "failed", "检查更新失败：更新包地址不在配置的更新服务中", {"/b/pkg/zadid-ize_0.2.0_amd64.deb"}, {}},
      {"reinstall bound that is not a version: downloaded as usual",
       [&] {
         feed.set("/a/latest.json",
                  Answer{200, manifest("0.2.0", publish_package("a", package), good_sig,
                                       R"({"reinstall_below":"v9","installer_page":"https://x.example/"})")});
       },
       "ready", "", {}, {"/a/pkg/zadid-ize_0.2.0_amd64.deb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed.reset();
    h.sink.clear();
    use_bases({"a", "b"});  // idle again, nothing waiting
    (void)h.app.updates->take_pending();
    c.arrange();

    const UpdateStatus status = check(h.app);
    EXPECT_EQ(phase_name(status.state.phase), c.state);
    if (!c.error.empty()) {
      EXPECT_TRUE(status.state.error.starts_with(c.error)) << status.state.error;
    }
    for (const auto& p : c.not_asked) EXPECT_EQ(feed.count(p), 0) << p;
    for (const auto& p : c.asked) EXPECT_EQ(feed.count(p), 1) << p;
    const auto events = update_events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["state"], "checking");
    EXPECT_EQ(events.back(), json::to_value(status));
    const auto waiting = h.app.updates->take_pending();
    EXPECT_EQ(waiting.has_value(), c.state == "ready");
    if (c.state == "ready") {
      EXPECT_EQ(waiting->bytes, package);
      EXPECT_EQ(status.state.version, "0.2.0");
      EXPECT_EQ(status.state.notes, "better roasts");
    }
    if (c.state == "reinstall") {
      EXPECT_EQ(status.state.version, "0.2.0");
      EXPECT_EQ(status.state.page, feed.base("b") + "get");
    }
  }
}

TEST_F(UpdateFeedTest, DownloadShowsProgressFromZeroWithAnUnknownTotalAndEndsReady) {
  feed.set("/a/latest.json",
           Answer{200, manifest("0.2.0", publish_package("a", package, /*chunked=*/true), channel_key().sign(package))});
  const UpdateStatus status = check(h.app);
  ASSERT_EQ(status.state.phase, Phase::ready) << status.state.error;
  const auto events = update_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], json::Value::parse(R"({"state":"checking","current":"0.1.0","content":null})"));
  EXPECT_EQ(events[1], json::Value::parse(
                           R"({"state":"downloading","version":"0.2.0","done":0,"total":null,"current":"0.1.0","content":null})"));
  for (std::size_t i = 2; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["state"], "downloading");
    EXPECT_LE(events[i]["done"].get<std::uint64_t>(), package.size());
  }
  EXPECT_EQ(events.back(), json::Value::parse(
                               R"({"state":"ready","version":"0.2.0","notes":"better roasts","current":"0.1.0","content":null})"));
}

TEST_F(UpdateFeedTest, DownloadsLargerThanTheCapAreCutOff) {
  h.app.updates->feed.largest_package = 1000;
  h.app.updates->feed.largest_manifest = 2000;
  const std::string big(5000, 'x');
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"announced package length over the cap",
       [&] { feed.set("/b/latest.json", Answer{200, manifest("0.2.0", publish_package("b", big), "sig")}); },
       "检查更新失败：下载中断：文件超过了 1000 字节的上限"},
      {"package without a length that grows past the cap",
       [&] { feed.set("/b/latest.json", Answer{200, manifest("0.2.0", publish_package("b", big, true), "sig")}); },
       "检查更新失败：下载中断：文件超过了 1000 字节的上限"},
      {"manifest over its cap",
       [&] { feed.set("/b/latest.json", Answer{200, manifest("0.2.0", publish_package("b", "p"), big)}); },
       "检查更新失败：下载中断：文件超过了 2000 字节的上限"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed.reset();
    feed.set("/a/latest.json", Answer{500});
    h.app.updates->set_state(UpdateState::of(Phase::idle));
    c.arrange();
    const UpdateStatus status = check(h.app);
    EXPECT_EQ(status.state.error, c.error);
    EXPECT_FALSE(h.app.updates->take_pending());
  }
}

TEST_F(UpdateFeedTest, AFeedWhoseCertificateTheClientDoesNotTrustIsNotReached) {
  update_testing::TestAuthority stranger;
  h.app.updates->feed.http.ca_file = stranger.ca_file();
  feed.set("/a/latest.json", Answer{204});
  feed.set("/b/latest.json", Answer{204});
  const UpdateStatus status = check(h.app);
  EXPECT_EQ(status.state.phase, Phase::failed);
  EXPECT_TRUE(status.state.error.starts_with("检查更新失败：连不上更新服务：")) << status.state.error;
  EXPECT_TRUE(feed.requests().empty());
}

TEST_F(UpdateFeedTest, ACheckWhileOneRunsOrAnUpdateWaitsAnswersAtOnceAndChangesNothing) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Answer held{200, manifest("0.2.0", publish_package("a", package), channel_key().sign(package))};
  held.before = [released] { released.wait(); };
  feed.set("/a/latest.json", held);

  auto first = std::async(std::launch::async, [&] { return check(h.app); });
  ASSERT_TRUE(eventually([&] { return feed.count("/a/latest.json") == 1; }));
  const auto events_before = update_events().size();
  const UpdateStatus second = check(h.app);
  EXPECT_EQ(second.state.phase, Phase::checking);
  EXPECT_EQ(update_events().size(), events_before);
  release.set_value();
  EXPECT_EQ(first.get().state.phase, Phase::ready);

  // Ready: a check neither asks the feed nor announces anything.
  const auto requests = feed.requests().size();
  const auto events = update_events().size();
  const UpdateStatus again = check(h.app);
  EXPECT_EQ(again.state, UpdateState::ready("0.2.0", "better roasts"));
  EXPECT_EQ(feed.requests().size(), requests);
  EXPECT_EQ(update_events().size(), events);
  EXPECT_EQ(feed.count("/a/latest.json"), 1);
}

// ---- install and the installer page ----

// A package of the program's files (with the helpers it needs beside it),
// as tar writes it.
std::string program_package(const std::string& program_bytes) {
  testing_support::TempDir work;
  update_testing::write_file(work / "zadid-ize", program_bytes);
  update_testing::write_file(work / "zadid-ize-net.so", "the network module");
  update_testing::write_file(work / "zadid-ize-keychain", "the keychain helper");
  std::filesystem::permissions(work / "zadid-ize", std::filesystem::perms::owner_all);
  std::filesystem::permissions(work / "zadid-ize-keychain", std::filesystem::perms::owner_all);
  update_testing::run_tool({"tar", "--format=ustar", "-C", work.path().string(), "-cf", (work / "pkg.tar").string(),
                            "zadid-ize", "zadid-ize-net.so", "zadid-ize-keychain"});
  return read_file(work / "pkg.tar");
}

TEST_F(UpdateFeedTest, InstallWaitsForTheRoastThenReplacesTheProgramAndRestartsIntoIt) {
  auto& state = h.publish();
  const auto tar = program_package("the new build");
  feed.set("/a/latest.json", Answer{200, manifest("0.2.0", publish_package("a", tar), channel_key().sign(tar))});
  ASSERT_EQ(check(h.app).state.phase, Phase::ready);

  state.engine.lock()->session.phase = SessionPhase::roasting;
  auto refused = install(h.app, state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "正在烘焙，出豆以后再重启更新");
  EXPECT_EQ(h.app.updates->state().phase, Phase::ready);
  EXPECT_EQ(read_file(program), "the old build");

  state.engine.lock()->session.phase = SessionPhase::done;
  auto installed = install(h.app, state);
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(read_file(program), "the new build");
  // The orderly stop is under way and the process is to run the new program.
  EXPECT_TRUE(state.quitting.load());
  EXPECT_EQ(h.exit.codes(), std::vector<int>{0});
  EXPECT_EQ(h.app.updates->restart_into(), program);
  EXPECT_FALSE(std::filesystem::exists(opened_log()));
}

using update_testing::as_ordinary_user;

TEST_F(UpdateFeedTest, AFailedInstallReportsFailedDropsTheUpdateAndAllowsANewCheck) {
  auto& state = h.publish();
  const auto tar = program_package("the new build");
  feed.set("/a/latest.json", Answer{200, manifest("0.2.0", publish_package("a", tar), channel_key().sign(tar))});
  namespace fs = std::filesystem;
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      // The feed's signature held for what it served, but the update that
      // waits has other bytes: the check at install time catches them.
      {"a package nobody signed",
       [&] {
         auto pending = h.app.updates->take_pending();
         pending->bytes = program_package("a build nobody signed");
         h.app.updates->put_pending(std::move(*pending));
       },
       "安装新版本失败：安装包的签名对不上，没有用"},
      {"a folder beside the program that cannot be written",
       [&] {
         fs::permissions(h.dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
         fs::permissions(program.parent_path().parent_path(), read_only);
       },
       "安装新版本失败：" + (program.parent_path().parent_path().string() + "：Permission denied")},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(check(h.app).state.phase, Phase::ready) << c.what;
    c.arrange();
    auto failed = as_ordinary_user([&] { return install(h.app, state); });
    fs::permissions(program.parent_path().parent_path(), fs::perms::owner_all);
    ASSERT_FALSE(failed) << c.what;
    EXPECT_EQ(failed.error().display(), c.message) << c.what;
    EXPECT_EQ(h.app.updates->state(), UpdateState::failed(failed.error().display())) << c.what;
    EXPECT_EQ(update_events().back()["error"], failed.error().display()) << c.what;
    EXPECT_FALSE(state.quitting.load()) << c.what;
    EXPECT_TRUE(h.exit.codes().empty()) << c.what;
    EXPECT_FALSE(h.app.updates->restart_into()) << c.what;
    EXPECT_EQ(read_file(program), "the old build") << c.what;
    std::vector<fs::path> beside;
    for (const auto& e : fs::directory_iterator(program.parent_path().parent_path())) beside.push_back(e.path());
    EXPECT_EQ(beside, std::vector<fs::path>{program.parent_path()}) << c.what;

    auto again = install(h.app, state);
    ASSERT_FALSE(again) << c.what;
    EXPECT_EQ(again.error().display(), "还没有下载好的新版本") << c.what;
    EXPECT_FALSE(state.quitting.load()) << c.what;
  }
}

TEST_F(UpdateFeedTest, TheInstallerPageOpensOnlyForAReinstallWithAPlainHttpsPage) {
  struct Case {
    UpdateState state;
    std::string error;  // empty: opened
  } cases[] = {
      {UpdateState::reinstall("0.2.0", "https://u.example/get"), ""},
      {UpdateState::reinstall("0.2.0", "https://u.example/get it"), "没有可以打开的安装包下载页"},
      {UpdateState::reinstall("0.2.0", "https://u.example/get\u00a0it"), "没有可以打开的安装包下载页"},
      {UpdateState::reinstall("0.2.0", "http://u.example/get"), "没有可以打开的安装包下载页"},
      {UpdateState::reinstall("0.2.0", "-https://u.example/get"), "没有可以打开的安装包下载页"},
      {UpdateState::reinstall("0.2.0", ""), "没有可以打开的安装包下载页"},
      {UpdateState::ready("0.2.0", ""), "没有可以打开的安装包下载页"},
      {UpdateState::of(Phase::idle), "没有可以打开的安装包下载页"},
  };
  for (const auto& c : cases) {
    h.app.updates->set_state(c.state);
    auto opened = open_installer(h.app);
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << opened.error().display();
      EXPECT_TRUE(eventually([&] { return read_file(opened_log()) == "https://u.example/get\n"; }));
    } else {
      ASSERT_FALSE(opened) << c.state.page;
      EXPECT_EQ(opened.error().display(), c.error);
    }
  }

  h.app.updates->feed.opener = (h.dir.path() / "no-such-opener").string();
  h.app.updates->set_state(UpdateState::reinstall("0.2.0", "https://u.example/get"));
  auto failed = open_installer(h.app);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("打不开下载页：")) << failed.error().display();
}

// ---- the commands ----

TEST(UpdateCommands, WithoutAChannelEverythingIsOff) {
  app_testing::Harness h;
  auto& state = h.publish();
  (void)state;
  h.app.updates->feed = Feed{};
  EXPECT_FALSE(h.app.updates->open());
  dispatch::Dispatcher d{h.app};
  commands::bind_updates(d);
  // No pack is ever taken without a channel; another test of this program
  // may have made one current in this process, though.
  const auto content = current_content().version();
  const std::string off =
      fmt::format(R"({{"state":"off","current":"0.1.0","content":{}}})", content ? std::to_string(*content) : "null");
  struct Case {
    const char* command;
    bool ok;
    std::string answer;
  } cases[] = {
      {"app_update_status", true, off},
      {"app_update_check", true, off},
      {"app_update_install", false, R"("还没有下载好的新版本")"},
      {"app_update_open_installer", false, R"("没有可以打开的安装包下载页")"},
  };
  for (const auto& c : cases) {
    auto got = app_testing::deliver(d, c.command, "{}");
    EXPECT_EQ(got.answer.ok, c.ok) << c.command;
    EXPECT_EQ(got.answer.json, c.answer) << c.command;
  }
  EXPECT_TRUE(h.sink.named("app://update").empty());
}

TEST_F(UpdateFeedTest, CommandsReportIdleThenTheCheckTheyAskFor) {
  h.publish();
  dispatch::Dispatcher d{h.app};
  commands::bind_updates(d);
  commands::bind_prefs(d);
  auto status = app_testing::deliver(d, "app_update_status", "{}");
  EXPECT_EQ(status.answer.json, R"({"state":"idle","current":"0.1.0","content":null})");
  // The running version is the one the settings page shows.
  auto info = app_testing::deliver(d, "app_info", "{}");
  EXPECT_EQ(json::Value::parse(info.answer.json)["version"], "0.1.0");

  feed.set("/a/latest.json", Answer{204});
  feed.set("/b/latest.json", Answer{204});
  auto checked = app_testing::deliver(d, "app_update_check", "{}");
  EXPECT_EQ(checked.answer.json, R"({"state":"latest","current":"0.1.0","content":null})");
  EXPECT_EQ(app_testing::deliver(d, "app_update_status", "{}").answer.json, checked.answer.json);
}

// ---- content checks over the feed ----

class ContentFeedTest : public UpdateFeedTest {
 protected:
  void publish_pack(const std::string& folder, const std::string& text) {
    feed.set("/" + folder + "/content.json", Answer{200, text});
    feed.set("/" + folder + "/content.json.sig", Answer{200, channel_key().sign(text)});
  }
  Result<ContentCheck> run(const std::string& running = "0.1.0") {
    return check_content(h.dir.path(), *channel, running, h.app.updates->feed.http, content);
  }
  std::string saved(const char* file) const { return read_file(h.dir.path() / "content" / file); }

  Content content;
};

TEST_F(ContentFeedTest, OutcomesFollowTheBasesInOrder) {
  const std::string v5 = R"({"version":5,"prompts":{"plan":"five"}})";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<ContentCheck> outcome;  // none: failed
    std::string error;
    std::optional<std::uint64_t> version_after;
  } cases[] = {
      {"first has none, second fails: unchanged, no error",
       [&] { feed.set("/b/content.json", Answer{500}); }, ContentCheck::unchanged, "", std::nullopt},
      {"first fails, second gives a good pack",
       [&] {
         feed.set("/a/content.json", Answer{503});
         publish_pack("b", v5);
       },
       ContentCheck::changed, "", 5},
      {"same version again, other text: unchanged",
       [&] { publish_pack("a", R"({"version":5,"prompts":{"plan":"changed"}})"); }, ContentCheck::unchanged, "", 5},
      {"older version refused on both",
       [&] {
         publish_pack("a", R"({"version":4})");
         publish_pack("b", R"({"version":3})");
       },
       std::nullopt, "内容包比正在用的旧", 5},
      {"pack without a signature",
       [&] {
         feed.set("/a/content.json", Answer{500});
         feed.set("/b/content.json", Answer{200, R"({"version":6})"});
       },
       std::nullopt, "内容包没有签名，没有用", 5},
      {"signature that is not UTF-8",
       [&] {
         feed.set("/a/content.json", Answer{500});
         feed.set("/b/content.json", Answer{200, R"({"version":6})"});
         feed.set("/b/content.json.sig", Answer{200, "\xff\xfe"});
       },
       std::nullopt, "签名格式不对", 5},
      {"tampered pack",
       [&] {
         feed.set("/a/content.json", Answer{500});
         feed.set("/b/content.json", Answer{200, R"({"version":7})"});
         feed.set("/b/content.json.sig", Answer{200, channel_key().sign(R"({"version":6})")});
       },
       std::nullopt, "签名对不上，内容包没有用", 5},
      {"needs a newer app",
       [&] {
         feed.set("/a/content.json", Answer{500});
         publish_pack("b", R"({"version":8,"min_app":"0.9.0"})");
       },
       std::nullopt, "内容包要 0.9.0 以上的 App", 5},
      {"pack over the size cap",
       [&] {
         feed.set("/a/content.json", Answer{500});
         feed.set("/b/content.json", Answer{200, std::string(kLargestContentFile + 1, ' ')});
       },
       std::nullopt, fmt::format("下载中断：文件超过了 {} 字节的上限", kLargestContentFile), 5},
      {"a newer pack",
       [&] { publish_pack("a", R"({"version":9,"prompts":{"plan":"nine"}})"); }, ContentCheck::changed, "", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed.reset();
    c.arrange();
    auto outcome = run();
    if (c.outcome) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(*outcome, *c.outcome);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), c.error);
    }
    EXPECT_EQ(content.version(), c.version_after);
  }
  // The saved pair is the last pack taken, byte for byte.
  EXPECT_EQ(saved("content.json"), R"({"version":9,"prompts":{"plan":"nine"}})");
  Content restarted;
  load_saved(h.dir.path(), *channel, "0.1.0", restarted);
  EXPECT_EQ(restarted.prompt("plan", ""), "nine");
}

TEST_F(ContentFeedTest, APackThatCannotBeSavedDoesNotBecomeCurrent) {
  publish_pack("a", R"({"version":2})");
  update_testing::write_file(h.dir.path() / "content", "in the way");
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().empty());
  EXPECT_FALSE(content.version());
}

TEST_F(UpdateFeedTest, TheBackgroundRoundAnnouncesANewPackThenChecksTheApplication) {
  const std::string pack = R"({"version":11})";
  feed.set("/a/content.json", Answer{200, pack});
  feed.set("/a/content.json.sig", Answer{200, channel_key().sign(pack)});
  feed.set("/a/latest.json", Answer{204});
  check_round(h.app, h.dir.path(), *channel);
  const auto events = update_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), json::Value::parse(R"({"state":"idle","current":"0.1.0","content":11})"));
  EXPECT_EQ(events.back(), json::Value::parse(R"({"state":"latest","current":"0.1.0","content":11})"));
  const auto requests = feed.requests();
  EXPECT_EQ(requests.front(), "/a/content.json");
  EXPECT_EQ(requests.back(), "/b/latest.json");

  // Unchanged the next time: nothing more than the check's own events.
  h.sink.clear();
  check_round(h.app, h.dir.path(), *channel);
  EXPECT_EQ(update_events().front()["state"], "checking");
}

}  // namespace
}  // namespace zuvod::updates
