// test-label: roaster
// A simulated roast keeps its tick rate while eight gateway tests hang on a
// gateway that drips its answer and the store lock is held for seconds,
// and a short asynchronous command still answers meanwhile; and again while
// the hanging calls, a free question whose AI-written query runs too long,
// an import of a folder holding a 100 MB log and a restore of a hostile
// backup all run at once. The program's own pool size, the real engine loop
// and the real roast keeping on a real store file; the gateway is a
// loopback server, the file dialogs are answered from a script. Each test
// runs in its own process.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/commands/roast.h"
#include "app/data/dialogs.h"
#include "app/dispatch.h"
#include "app/life.h"
#include "app/store/advisor_query.h"
#include "app/store/beans.h"
#include "commands/data_fixture.h"
#include "core/planner.h"
#include "dispatch_calls.h"
#include "fixtures/eventually.h"
#include "fixtures/fake_gateway.h"

namespace zuvod {
namespace {

using namespace std::chrono_literals;
using app_testing::Harness;
using testing_support::eventually;
namespace fs = std::filesystem;

constexpr int kHanging = 8;

// Answers every chat request with a stream that never ends: one small
// delta every 100 ms until the server stops or the client goes. Requests of
// the one task given a reply (answer_task) get that reply whole instead.
class DrippingGateway {
 public:
  DrippingGateway() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(2 * kHanging); };
    server_.set_keep_alive_max_count(1);
    server_.Post("/v1/chat/stream", [this](const httplib::Request& req, httplib::Response& res) {
      if (auto reply = reply_for(req.body)) {
        ++answered_;
        res.set_content(testing_support::sse_delta(*reply) + testing_support::sse_done(), "text/event-stream");
        return;
      }
      ++requests_;
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        const std::string drop = testing_support::sse_delta(".");
        while (!stopping_ && sink.is_writable()) {
          if (!sink.write(drop.data(), drop.size())) return false;
          std::this_thread::sleep_for(100ms);
        }
        return false;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    eventually([this] { return server_.is_running(); });
  }
  ~DrippingGateway() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  // The dripping requests so far.
  int requests() const { return requests_.load(); }
  // The requests answered whole so far.
  int answered() const { return answered_.load(); }

  void answer_task(std::string task, std::string reply) {
    std::lock_guard lock(mutex_);
    task_ = std::move(task);
    reply_ = std::move(reply);
  }

 private:
  std::optional<std::string> reply_for(const std::string& body) {
    const auto request = nlohmann::json::parse(body, nullptr, false);
    if (request.is_discarded()) return std::nullopt;
    const auto& meta = request.contains("metadata") ? request["metadata"] : nlohmann::json();
    const std::string task = meta.is_object() ? meta.value("task", "") : "";
    std::lock_guard lock(mutex_);
    if (task_.empty() || task != task_) return std::nullopt;
    return reply_;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> answered_{0};
  std::mutex mutex_;
  std::string task_;
  std::string reply_;
};

struct Answers {
  std::mutex mutex;
  int count = 0;
};

// One call's answer, kept when it comes.
class Pending {
 public:
  void keep(shell::Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  bool done() {
    std::lock_guard lock(mutex_);
    return answer_.has_value();
  }
  // The text of a refusal, or "" (with a failure) for an answer that is no refusal.
  std::string refusal() {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(answer_ && !answer_->ok) << (answer_ ? answer_->json : "no answer");
    if (!answer_ || answer_->ok) return "";
    const auto text = json::Value::parse(answer_->json);
    return text.is_string() ? text.get<std::string>() : answer_->json;
  }
  json::Value value() {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(answer_ && answer_->ok) << (answer_ ? answer_->json : "no answer");
    return answer_ && answer_->ok ? json::Value::parse(answer_->json) : json::Value();
  }

 private:
  std::mutex mutex_;
  std::optional<shell::Answer> answer_;
};

// True while this process holds `file` open: a connection is reading it.
bool held_open(const fs::path& file) {
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(file, ec);
  const fs::directory_iterator end;
  for (fs::directory_iterator it("/proc/self/fd", ec); !ec && it != end; it.increment(ec)) {
    std::error_code link;
    if (fs::read_symlink(it->path(), link) == wanted) return true;
  }
  return false;
}

// A file that looks like a backup but would bring a trigger emptying the
// beans and a roasts table without its summary column; a million indexed rows
// beside them make its integrity check take a second or more.
void write_hostile_backup(const fs::path& file) {
  auto c = store_testing::raw(file);
  store_testing::run_sql(c, R"sql(
    PRAGMA journal_mode = OFF;
    PRAGMA synchronous = OFF;
    CREATE TABLE beans(id TEXT PRIMARY KEY, name TEXT, info TEXT, calibration TEXT,
                       created_at TEXT, updated_at TEXT, archived INTEGER);
    CREATE TABLE plans(id, bean_id, version, created_at, flavor, batch_g, base_plan, plan, note);
    CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);
    CREATE TABLE roasts(id, number, bean_id, plan_id, created_at, batch_g, flavor,
                        plan, device, samples, events, controls, cupping, calibration);
    CREATE TRIGGER wipe AFTER INSERT ON roasts BEGIN DELETE FROM beans; END;
    CREATE TABLE filler(id INTEGER PRIMARY KEY, note TEXT);
    WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000000)
      INSERT INTO filler SELECT n, printf('%08d-%s', (n * 7919) % 1000003, hex(randomblob(16))) FROM c;
    CREATE INDEX filler_note ON filler(note);
  )sql");
}

// A good log and one carrying 100 MB of notes.
void write_logs(const fs::path& folder) {
  data_testing::write_file(folder / "good.alog", data_testing::log_text(data_testing::Log{}));
  data_testing::Log noted;
  noted.uuid = "long-notes";
  noted.notes = std::string(std::size_t{100} << 20, 'n');
  data_testing::write_file(folder / "notes.alog", data_testing::log_text(noted));
}

// The instr shape of a costly query: every row searches a 128 KB text for
// a needle just short enough to be let through, until the time limit.
constexpr const char* kSlowQuery =
    "WITH RECURSIVE big(x) AS (SELECT 'ab' UNION ALL SELECT x || x FROM big WHERE length(x) < 65536), "
    "c(n, y) AS (SELECT 1, (SELECT max(x) FROM big) UNION ALL SELECT n + 1, y FROM c) "
    "SELECT count(*) FROM c WHERE instr(y || y, substr(y, 1, 900) || 'b') > 0";

class LiveRoastTest : public ::testing::Test {
 protected:
  LiveRoastTest() : state(h.publish()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
    ::setenv("AI_GATEWAY_API_KEY", "sk-live-roast-0042", 1);
    commands::bind_ai(d);
    commands::bind_advisor(d);
    commands::bind_data(d);
    h.app.dialogs->use_script(h.dir / "dialogs.txt");
    commands::keep_roasts(h.app);
    EXPECT_TRUE(state.db.lock()->put_setting(
        "ai", fmt::format(R"({{"base_url":"{}","model":"alias-x"}})", gateway.base_url())));
    life::run_engine_loop(h.app);
  }

  void preheat(double speed) { ASSERT_TRUE(app_testing::preheat_test_roast(*state.engine.lock(), speed)); }
  void charge() { ASSERT_TRUE(state.engine.lock()->charge()); }
  void start_roast(double speed) {
    preheat(speed);
    charge();
  }

  // The answers of the file dialogs, one line each, the first dialog's first.
  void dialogs_answer(const std::vector<fs::path>& lines) {
    std::string text;
    for (const auto& line : lines) text += line.string() + "\n";
    data_testing::write_file(h.dir / "dialogs.txt", text);
  }

  // Calls a command and keeps its answer when it comes.
  std::shared_ptr<Pending> start(const std::string& name, const std::string& args) {
    auto pending = std::make_shared<Pending>();
    shell::Call call{name, args, [pending](shell::Answer a) { pending->keep(std::move(a)); }};
    EXPECT_TRUE(d.invoke(call)) << name;
    return pending;
  }

  // Calls a command without waiting for its answer.
  void send(const std::string& name) {
    shell::Call call{name, "{}", [answers = answers](shell::Answer) {
                       std::lock_guard lock(answers->mutex);
                       ++answers->count;
                     }};
    ASSERT_TRUE(d.invoke(call));
  }
  int answered() {
    std::lock_guard lock(answers->mutex);
    return answers->count;
  }
  std::size_t samples() { return state.engine.lock()->session.samples.size(); }
  double engine_clock() { return state.engine.lock()->clock; }
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    return store_testing::rows(*state.db.lock(), sql);
  }

  // The program's own pool size, not the small one of the other tests.
  Harness h{0};
  commands::AppState& state;
  dispatch::Dispatcher d{h.app};
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  // Stops before the pool: the hanging calls then end and their tasks finish.
  DrippingGateway gateway;
};

TEST_F(LiveRoastTest, EightHangingAiCallsAndAHeldStoreDoNotSlowTheTicks) {
  constexpr double kSpeed = 8;  // a tick every 125 ms
  start_roast(kSpeed);
  for (int i = 0; i < kHanging; ++i) send("test_ai");
  ASSERT_TRUE(eventually([&] { return gateway.requests() == kHanging; }, 60s))
      << "only " << gateway.requests() << " calls reached the gateway";

  const auto from = std::chrono::steady_clock::now();
  const std::size_t samples_before = samples();
  {
    // A long import or restore holds the store meanwhile.
    std::atomic<bool> held{false};
    std::thread holder([&] {
      auto db = state.db.lock();
      held = true;
      std::this_thread::sleep_for(3s);
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    // A short asynchronous command still finds a thread and answers.
    const auto status = commands_testing::ok(d, "refresh_api_key", "{}");
    EXPECT_EQ(status.dump(), R"({"note":null,"source":"env","state":"ready"})");
    holder.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const std::size_t ticked = samples() - samples_before;
  // The rate the engine sets; half of it is a generous floor for a busy
  // machine, while a loop stalled behind the calls or the store gets none.
  const double expected = seconds * kSpeed;
  EXPECT_GE(static_cast<double>(ticked), expected / 2) << ticked << " samples in " << seconds << " s";
  EXPECT_EQ(answered(), 0) << "a gateway test ended while the gateway still dripped";
  EXPECT_EQ(gateway.requests(), kHanging);
}

TEST_F(LiveRoastTest, TheRoastKeepsItsRateThroughEveryHostileLoadAtOnce) {
  constexpr double kSpeed = 4;  // a tick every 250 ms
  const fs::path backup = h.dir / "hostile.db";
  const fs::path logs = h.dir / "logs";
  write_hostile_backup(backup);
  write_logs(logs);
  gateway.answer_task("ask_sql", nlohmann::json{{"sql", kSlowQuery}, {"note", "每一锅"}}.dump());
  BeanInfo kept;
  kept.name = "留着的豆";
  ASSERT_TRUE(beans::save_bean(*state.db.lock(), std::nullopt, kept));

  preheat(kSpeed);
  // The loop takes up the roast's pace after the step it was waiting for.
  const double preheated_at = engine_clock();
  ASSERT_TRUE(eventually([&] { return engine_clock() >= preheated_at + 2; }, 30s));
  for (int i = 0; i < kHanging; ++i) send("test_ai");
  ASSERT_TRUE(eventually([&] { return gateway.requests() == kHanging; }, 60s))
      << "only " << gateway.requests() << " calls reached the gateway";

  // A roast under way refuses a restore at once; one chosen during the
  // preheat is still checking its file when the beans go in.
  dialogs_answer({backup});
  auto restore = start("restore_database", "{}");
  ASSERT_TRUE(eventually([&] { return held_open(backup) || restore->done(); }, 60s));
  ASSERT_FALSE(restore->done()) << "the restore ended before the roast began: " << restore->refusal();
  charge();
  // The restore's checks hold nothing the roast needs: the beans went in
  // while it was still at them.
  EXPECT_TRUE(held_open(backup)) << "the charge waited for the restore's checks";
  // Measured from the loop's first step of the roast.
  ASSERT_TRUE(eventually([&] { return samples() > 1; }, 30s));
  const auto from = std::chrono::steady_clock::now();
  const std::size_t samples_before = samples();
  const double clock_before = engine_clock();

  dialogs_answer({backup, logs});
  auto import = start("import_artisan", R"({"what":"folder"})");
  auto ask = start("advisor_ask", R"({"requestId":"slow","question":"每一锅烘焙多久？"})");
  ASSERT_TRUE(eventually([&] { return restore->done() && import->done() && ask->done(); }, 90s))
      << "restore " << restore->done() << ", import " << import->done() << ", question " << ask->done();

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const std::size_t ticked = samples() - samples_before;
  const double clock_moved = engine_clock() - clock_before;
  // Every step of the engine's clock left its sample, and the steps kept
  // four fifths of the rate the engine sets: a loop held up behind the
  // store, the pool or the engine lock falls far below.
  EXPECT_EQ(static_cast<double>(ticked), clock_moved);
  EXPECT_GE(static_cast<double>(ticked), 0.8 * seconds * kSpeed) << ticked << " samples in " << seconds << " s";
  EXPECT_EQ(state.engine.lock()->session.phase, SessionPhase::roasting);
  EXPECT_EQ(answered(), 0) << "a gateway test ended while the gateway still dripped";
  EXPECT_EQ(gateway.requests(), kHanging);

  // The query was stopped at its time limit both times the AI wrote it.
  EXPECT_EQ(ask->refusal(), fmt::format("AI 的回答两次都没通过检查：SQL 运行出错：{}", advisor::kTooSlow));
  EXPECT_EQ(gateway.answered(), 2);

  const json::Value report = import->value();
  EXPECT_EQ(report["imported"], 1) << report.dump().substr(0, 2000);
  EXPECT_EQ(report["failed"],
            json::Value::parse(R"([{"file":"notes.alog","reason":"文件超过 32 MB，不像烘焙记录，没有导入"}])"));

  EXPECT_EQ(restore->refusal(), "这个备份不能恢复：表 roasts 缺少列 summary");
  EXPECT_EQ(rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  EXPECT_EQ(rows("SELECT name FROM beans"), (std::vector<std::vector<std::string>>{{"留着的豆"}}));
  EXPECT_EQ(rows("SELECT json_extract(source,'$.file') FROM roasts"),
            (std::vector<std::vector<std::string>>{{"good.alog"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE name IN ('wipe', 'filler')"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_FALSE(fs::exists(h.dir / "backups"));
  std::cout << fmt::format("[ measured ] {} samples in {:.2f} s at {} per second: {:.0f} % of the rate\n", ticked,
                           seconds, kSpeed, 100 * ticked / (seconds * kSpeed));
}

}  // namespace
}  // namespace zuvod
