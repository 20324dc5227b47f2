// test-label: shell
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/bindings.h"
#include "app/engine.h"
#include "app/store/bean_records.h"
#include "app/store/beans.h"
#include "app_fixture.h"
#include "core/bean.h"

namespace zuvod {
namespace {

using app_testing::deliver;
using app_testing::Harness;
using dispatch::Inputs;
using dispatch::key;
using dispatch::Mode;

// A command whose body replies with what it was handed, so the reply shows
// how each kind of argument was read.
template <class T>
dispatch::Command echo(std::atomic<int>& bodies, std::string_view name) {
  // With Inputs::none the body receives just the argument that was read, neither the app nor its
  // state. The counter is captured by reference, so it has to outlive every call of the command.
  return dispatch::arm<Inputs::none>(
      [&bodies](T value) {
        // This runs after the argument has been read, so an unchanged counter shows that a call
        // was rejected before its body.
        ++bodies;
        return value;
      },
      key<T>(name));
}

// The fixture registers one echo command per argument kind and leaves it to each test to send raw
// JSON at them. All of these commands share one counter, so tests compare it before and after a
// call instead of expecting a fixed total.
class DispatchTest : public ::testing::Test {
 protected:
  // Registration takes place in the constructor body, when all members have been initialised,
  // including the counter that is declared after the dispatcher.
  DispatchTest() {
    d.add("echo_text", Mode::sync, echo<std::string>(bodies, "value"));
    d.add("echo_opt_text", Mode::sync, echo<std::optional<std::string>>(bodies, "value"));
    d.add("echo_number", Mode::sync, echo<double>(bodies, "value"));
    d.add("echo_opt_number", Mode::sync, echo<std::optional<double>>(bodies, "value"));
    d.add("echo_flag", Mode::sync, echo<bool>(bodies, "value"));
    d.add("echo_opt_flag", Mode::sync, echo<std::optional<bool>>(bodies, "value"));
    d.add("echo_integer", Mode::sync, echo<std::int64_t>(bodies, "value"));
    d.add("echo_opt_integer", Mode::sync, echo<std::optional<std::int64_t>>(bodies, "value"));
    d.add("echo_any", Mode::sync, echo<json::Value>(bodies, "value"));
    d.add("echo_opt_any", Mode::sync, echo<std::optional<json::Value>>(bodies, "value"));
    d.add("echo_kind", Mode::sync, echo<EventKind>(bodies, "kind"));
    d.add("echo_bean", Mode::sync, echo<BeanInfo>(bodies, "info"));
    // Three arguments read in order, like roast_options.
    d.add("echo_options", Mode::sync,
          dispatch::arm<Inputs::none>(
              [this](double speed, bool follow, bool mark) {
                // This body takes three arguments and so cannot use echo, but it counts in the
                // same counter and the table test can treat it like the others.
                ++bodies;
                return json::Value{{"speed", speed}, {"follow", follow}, {"mark", mark}};
              },
              key<double>("speed"), key<bool>("autoFollow"), key<bool>("autoMark")));
  }

  // The harness has to stay above the dispatcher, because members are initialised in declaration
  // order and the dispatcher is built from the harness's app.
  Harness h;
  dispatch::Dispatcher d{h.app};
  std::atomic<int> bodies{0};
};

// Each row sends one argument text to one command and expects exactly one answer. An accepted row
// must run the body once and a rejected row must not run it at all, so a wrong argument can have
// no side effects.
TEST_F(DispatchTest, ArgumentsAreReadByKindAndKeyOrTheCallIsRejectedBeforeTheBody) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    std::string answer;  // the reply, or a part of the rejection text
  };
  // Some rows sit on a border. The number 4 comes back as 4.0 from echo_number but as 4 from
  // echo_integer. 18446744073709551615 is 2^64-1 and does not fit a signed 64-bit integer, while
  // -9223372036854775808 is the smallest one that does. A null is a valid value for echo_any, yet
  // a required text rejects it. An empty argument text counts as no arguments, so an optional
  // argument reads as null.
  const std::vector<Case> cases = {
      {"echo_text", R"({"value":"a"})", true, R"("a")"},
      {"echo_text", R"({})", false, "command echo_text missing required key value"},
      {"echo_text", R"({"value":null})", false, "invalid args `value` for command `echo_text`: invalid type: null"},
      {"echo_text", R"({"value":3})", false, "invalid type: integer `3`, expected a string"},
      {"echo_opt_text", R"({})", true, "null"},
      {"echo_opt_text", R"({"value":null})", true, "null"},
      {"echo_opt_text", R"({"value":false})", false, "invalid type: boolean `false`"},
      // Integers are numbers; the body gets floating point.
      {"echo_number", R"({"value":4})", true, "4.0"},
      {"echo_number", R"({"value":4.0})", true, "4.0"},
      {"echo_number", R"({"value":1.5})", true, "1.5"},
      {"echo_number", R"({"value":"4"})", false, "invalid type: string \\\"4\\\", expected f64"},
      {"echo_number", R"({"value":null})", false, "invalid type: null, expected f64"},
      {"echo_opt_number", R"({"value":null})", true, "null"},
      {"echo_opt_number", R"({"value":-2})", true, "-2.0"},
      {"echo_flag", R"({"value":true})", true, "true"},
      {"echo_flag", R"({"value":1})", false, "invalid type: integer `1`, expected a boolean"},
      {"echo_flag", R"({})", false, "missing required key value"},
      {"echo_opt_flag", R"({"value":null})", true, "null"},
      // An integer has no fraction, not even a written one.
      {"echo_integer", R"({"value":4})", true, "4"},
      {"echo_integer", R"({"value":4.0})", false, "invalid type: floating point `4.0`, expected i64"},
      {"echo_integer", R"({"value":1.5})", false, "invalid type: floating point `1.5`, expected i64"},
      {"echo_integer", R"({"value":18446744073709551615})", false, "expected i64"},
      {"echo_integer", R"({"value":-9223372036854775808})", true, "-9223372036854775808"},
      {"echo_opt_integer", R"({"value":null})", true, "null"},
      {"echo_opt_integer", R"({"value":2.5})", false, "expected i64"},
      // Any value passes through unchanged; only a missing key rejects.
      {"echo_any", R"({"value":{"b":[1,null],"a":"x"}})", true, R"({"a":"x","b":[1,null]})"},
      {"echo_any", R"({"value":null})", true, "null"},
      {"echo_any", R"({})", false, "missing required key value"},
      {"echo_opt_any", R"({})", true, "null"},
      {"echo_kind", R"({"kind":"first_crack"})", true, R"("first_crack")"},
      {"echo_kind", R"({"kind":"First_crack"})", false, "unknown variant `First_crack`"},
      {"echo_kind", R"({"kind":{"first_crack":null}})", false, "expected enum EventKind"},
      {"echo_kind", R"({"kind":3})", false, "expected enum EventKind"},
      // Records go through their own reader, members in snake_case.
      {"echo_bean", R"({"info":{"name":"耶加"}})", true, R"("name":"耶加")"},
      {"echo_bean", R"({"info":"耶加"})", false, "invalid args `info` for command `echo_bean`"},
      {"echo_bean", R"({"info":{"name":"a","name":"b"}})", false, "duplicate field `name`"},
      // The arguments object: extra keys ignored, a key given twice, not an object at all.
      {"echo_text", R"({"value":"a","other":1})", true, R"("a")"},
      {"echo_text", R"({"value":"a","value":"b"})", false, "duplicate field `value`"},
      {"echo_text", R"([1])", false, "expected a map"},
      {"echo_text", R"({"value":)", false, "invalid args for command `echo_text`"},
      {"echo_opt_text", "", true, "null"},
      // Keys are camelCase: the snake_case name is not found, and the first
      // failing argument is the one named.
      {"echo_options", R"({"speed":4,"autoFollow":true,"autoMark":false})", true,
       R"({"follow":true,"mark":false,"speed":4.0})"},
      {"echo_options", R"({"speed":4,"auto_follow":true,"autoMark":false})", false,
       "command echo_options missing required key autoFollow"},
      {"echo_options", R"({"autoFollow":1})", false, "missing required key speed"},
      {"echo_options", R"({"speed":4,"autoFollow":1})", false, "invalid args `autoFollow`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const int before = bodies;
    auto got = deliver(d, c.command, c.args);
    // An assertion ends the test here, because the checks below have no answer to look at when the
    // command was not handled.
    ASSERT_TRUE(got.handled);
    EXPECT_EQ(got.answers, 1);
    EXPECT_EQ(got.answer.ok, c.ok) << got.answer.json;
    EXPECT_EQ(bodies - before, c.ok ? 1 : 0);
    // Accepted answers such as 4 or null are compared whole, since a search for 4 would also find
    // it in 4.0. Answers that start with a quote or hold a colon are searched for as a part,
    // because the reply to a bean record may hold more members than the row names. The call to
    // front() needs a non-empty string, so an accepted row must state its answer.
    if (c.ok && c.answer.front() != '"' && c.answer.find(':') == std::string::npos) {
      EXPECT_EQ(got.answer.json, c.answer);
    } else {
      // The search runs over the raw JSON text, where quotes inside a message are escaped. That is
      // why the row for the string "4" spells its quotes with backslashes.
      EXPECT_NE(got.answer.json.find(c.answer), std::string::npos) << got.answer.json;
    }
    if (!c.ok) {
      // A rejection is a JSON string.
      auto parsed = json::Value::parse(got.answer.json);
      EXPECT_TRUE(parsed.is_string());
    }
  }
}

// The length limits are inclusive: 7 and 25 bytes are handled, 6 and 26 are not. A name that is
// not handled gets no answer from the dispatcher and runs no body.
TEST_F(DispatchTest, OnlyExactNamesOfSevenToTwentyFiveBytesAreHandled) {
  struct Case {
    std::string name;
    bool handled;
  };
  // Both names at the limits are really registered, so the table shows that they can be called and
  // not just that they are accepted. Their argument is optional, which lets the call with {} go
  // through.
  d.add("abcdefg", Mode::sync, echo<std::optional<std::string>>(bodies, "value"));
  d.add(std::string(25, 'z'), Mode::sync, echo<std::optional<std::string>>(bodies, "value"));
  // Several misses have a permitted length, so it is the comparison of names that turns them away.
  // For example "echo_text " is 10 bytes long and differs by one trailing space, and "echo_tex" is
  // 8 bytes long and lacks one letter.
  const std::vector<Case> cases = {
      {"abcdefg", true},
      {std::string(25, 'z'), true},
      {"abcdef", false},
      {std::string(26, 'z'), false},
      {"Echo_text", false},
      {"ECHO_TEXT", false},
      {"echo_text ", false},
      {"echo_tex", false},
      {"echoText", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = bodies;
    auto got = deliver(d, c.name, "{}");
    EXPECT_EQ(got.handled, c.handled);
    if (!c.handled) {
      EXPECT_EQ(got.answers, 0);  // handed back untouched: the shell answers it
      EXPECT_EQ(bodies, before);
    }
  }
  // Names the dispatcher could never match are refused when registered.
  EXPECT_FALSE(d.add("abcdef", Mode::sync, echo<std::string>(bodies, "value")));
  EXPECT_FALSE(d.add(std::string(26, 'a'), Mode::sync, echo<std::string>(bodies, "value")));
  // This name has a permitted length and is refused because the fixture has registered it already.
  EXPECT_FALSE(d.add("echo_text", Mode::sync, echo<std::string>(bodies, "value")));
}

// A refused add returns false and also leaves a fault behind. A later check() reports all of them
// in the order they occurred, joined by semicolons, so a caller may ignore the single results and
// check once at the end.
TEST_F(DispatchTest, EveryRefusedRegistrationIsAFaultAndTheFirstArmStays) {
  // The fixture's own registrations must leave no fault, or the exact text compared below would
  // contain more than the three made here.
  ASSERT_TRUE(d.check());
  // The second arm differs from the first in mode, argument type and key. The call at the end can
  // therefore tell which of the two serves the name.
  EXPECT_FALSE(d.add("echo_text", Mode::async, echo<std::int64_t>(bodies, "other")));
  EXPECT_FALSE(d.add("abcdef", Mode::sync, echo<std::string>(bodies, "value")));
  // The name is valid and new here, so the empty arm is the sole reason for the refusal.
  EXPECT_FALSE(d.add("no_arm_at_all", Mode::sync, dispatch::Arm{}));
  auto checked = d.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "command `echo_text` is registered twice; command name `abcdef` is not 7 to 25 bytes long; "
            "command `no_arm_at_all` has no arm");
  // The first registration still serves the name, with its own arguments.
  auto got = deliver(d, "echo_text", R"({"value":"a"})");
  EXPECT_EQ(got.answer.json, R"("a")");
}

// The contract of one command, as the page's contract test reads it.
json::Ordered described(const dispatch::Dispatcher& d, std::string_view name) {
  // The contract is a local value and the matching entry is returned as a copy, so the result
  // stays valid after this function ends.
  const auto contract = d.contract();
  for (const auto& c : contract["commands"])
    if (c["name"].get<std::string>() == name) return c;
  // ADD_FAILURE records the failure and carries on. The ASSERT macros return without a value and
  // so cannot be used in a function that returns something.
  ADD_FAILURE() << "no command " << name;
  return {};
}

// The comparison is made on dumped text, so the order of the members is fixed along with their
// values. The member "type" appears for the event kind and for the record, which need a name
// besides their kind, and is left out for plain values.
TEST_F(DispatchTest, TheContractDescribesEachArgumentByKeyKindAndOptionality) {
  struct Case {
    const char* command;
    const char* args;  // the "args" of the contract
  };
  const std::vector<Case> cases = {
      {"echo_text", R"([{"key":"value","kind":"text","optional":false}])"},
      {"echo_opt_text", R"([{"key":"value","kind":"text","optional":true}])"},
      {"echo_number", R"([{"key":"value","kind":"number","optional":false}])"},
      {"echo_opt_flag", R"([{"key":"value","kind":"flag","optional":true}])"},
      {"echo_integer", R"([{"key":"value","kind":"integer","optional":false}])"},
      {"echo_opt_any", R"([{"key":"value","kind":"any","optional":true}])"},
      {"echo_kind", R"([{"key":"kind","kind":"event_kind","type":"EventKind","optional":false}])"},
      {"echo_bean", R"([{"key":"info","kind":"record","type":"BeanInfo","optional":false}])"},
      {"echo_options",
       R"([{"key":"speed","kind":"number","optional":false},{"key":"autoFollow","kind":"flag","optional":false},)"
       R"({"key":"autoMark","kind":"flag","optional":false}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(described(d, c.command)["args"].dump(), c.args);
  }
}

// This test makes its own dispatcher instead of using the fixture, so the contract holds just the
// six commands added here and can be compared as a whole.
TEST(DispatchContractTest, CommandsComeSortedByNameWithTheirModeAndInputs) {
  app_testing::Harness h;
  dispatch::Dispatcher d(h.app);
  auto body = [](std::string) { return 1; };
  // The names are added out of order, with zeta first and alpha second, so a contract in order of
  // registration would fail the comparison.
  d.add("zeta_command", Mode::sync, dispatch::arm<Inputs::none>([] { return 1; }));
  d.add("alpha_command", Mode::async, dispatch::arm<Inputs::handle_state>([](App&, commands::AppState&) {}));
  // In the contract "state" is true for the two inputs that hand over the AppState, which are
  // state and handle_state, and false for handle and none.
  d.add("mid_command", Mode::sync, dispatch::arm<Inputs::state>([](commands::AppState&) {}));
  // A vector argument is described by the kind "list", with the kind of its elements given as the
  // type.
  d.add("list_command", Mode::sync,
        dispatch::arm<Inputs::handle>([](App&, std::vector<std::string>) { return 1; },
                                      key<std::vector<std::string>>("names")));
  d.add("text_command", Mode::async, dispatch::arm<Inputs::none>(body, key<std::string>("label")));
  // This command is a plain callable and not built with arm. It declares no keys, so the contract
  // lists no arguments for it and gives its inputs as handle.
  d.add("bare_command", Mode::sync, [](App&, dispatch::Args&, dispatch::Reply r) { r.ok("null"); });
  EXPECT_EQ(d.contract().dump(),
            R"({"commands":[)"
            R"({"name":"alpha_command","mode":"async","state":true,"inputs":"handle_state","args":[]},)"
            R"({"name":"bare_command","mode":"sync","state":false,"inputs":"handle","args":[]},)"
            R"({"name":"list_command","mode":"sync","state":false,"inputs":"handle","args":[)"
            R"({"key":"names","kind":"list","type":"text","optional":false}]},)"
            R"({"name":"mid_command","mode":"sync","state":true,"inputs":"state","args":[]},)"
            R"({"name":"text_command","mode":"async","state":false,"inputs":"none","args":[)"
            R"({"key":"label","kind":"text","optional":false}]},)"
            R"({"name":"zeta_command","mode":"sync","state":false,"inputs":"none","args":[]}]})");
}

// The arms here break the one-answer rule in different ways: too many answers, none, or an
// exception, on the calling thread or in the pool. The caller must still receive exactly one
// answer, since it has nothing else to tell it that the call is over.
TEST_F(DispatchTest, EveryCallIsAnsweredExactlyOnce) {
  // The first answer counts. The second ok and the later reject are dropped, so the caller sees 1.
  d.add("answers_twice", Mode::sync, [](App&, dispatch::Args&, dispatch::Reply r) {
    r.ok("1");
    r.ok("2");
    r.reject("\"3\"");
  });
  // The arm returns without touching its reply, which turns into a rejection that names the
  // command.
  d.add("never_answers", Mode::sync, [](App&, dispatch::Args&, dispatch::Reply) {});
  // An exception that leaves the body becomes a rejection made of the command's name and the text
  // of what().
  d.add("throws_midway", Mode::sync,
        dispatch::arm<Inputs::none>([]() -> std::string { throw std::runtime_error("boom"); }));
  // The same body runs as a task here. The exception has to be caught in the task, where the
  // caller has no frame on the stack to catch it.
  d.add("throws_async", Mode::async,
        dispatch::arm<Inputs::none>([]() -> std::string { throw std::runtime_error("boom"); }));
  d.add("never_answers_async", Mode::async, [](App&, dispatch::Args&, dispatch::Reply) {});

  struct Case {
    const char* name;
    bool ok;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"answers_twice", true, "1"},
      {"never_answers", false, R"("command never_answers ended without a reply")"},
      {"throws_midway", false, R"("command throws_midway failed: boom")"},
      {"throws_async", false, R"("command throws_async failed: boom")"},
      {"never_answers_async", false, R"("command never_answers_async ended without a reply")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = deliver(d, c.name, "{}");
    ASSERT_TRUE(got.handled);
    EXPECT_EQ(got.answer.ok, c.ok);
    EXPECT_EQ(got.answer.json, c.answer);
    EXPECT_EQ(got.answers, 1);
  }
}

// The pool's one thread is held until the test lets it go, so what the
// dispatcher did before the task ran can be looked at.
class Gate {
 public:
  // Holding works as intended with a pool of one thread, because tasks posted later queue up
  // behind this one. A second thread would run them at once.
  void hold(tasks::TaskPool& pool) {
    // The task keeps a pointer to the gate, so the gate has to be opened and the task finished
    // before the gate is destroyed.
    pool.post([this] {
      std::unique_lock<std::mutex> lock(m_);
      // The predicate covers a gate that was opened before the task got this far, as well as
      // wakeups without a notification.
      open_cv_.wait(lock, [this] { return open_; });
    });
  }
  void open() {
    {
      // The flag changes under the mutex, so it cannot change between the waiting thread's test of
      // it and that thread's going to sleep. Without the lock the notification could be lost and
      // the pool would stay blocked.
      std::lock_guard<std::mutex> lock(m_);
      open_ = true;
    }
    // The lock is released before this call, so the woken thread can take the mutex without
    // waiting for this one.
    open_cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable open_cv_;
  // Nothing sets this back to false, so a gate opens once and later tasks pass straight through.
  bool open_ = false;
};

// The order is the point here: the pool is held, three calls are accepted, the state is published,
// and then the gate opens. A dispatch that looked up the state at the time of the call would find
// none and reject.
TEST(AsyncDispatchTest, TheTaskReadsStateAndArgumentsWhenItRunsAndAnswersOnce) {
  app_testing::RecordingSink sink;
  app_testing::RecordingExit exit;
  store_testing::TempDir dir;
  tasks::TaskPool pool(1);
  App app(sink, exit, pool);
  dispatch::Dispatcher d(app);
  std::atomic<int> bodies{0};
  d.add("count_beans_later", Mode::async,
        dispatch::arm<Inputs::state>(
            [&bodies](commands::AppState& s, std::string label) {
              ++bodies;
              // The temporary from lock() lives until the end of this statement, which covers the
              // whole call to list_beans. The size is read afterwards from the test's own result.
              auto beans = beans::list_beans(*s.db.lock());
              // The 99 marks a failed listing, so it cannot be taken for the 0 of an empty store.
              return fmt::format("{}:{}", label, beans ? beans->size() : 99);
            },
            key<std::string>("label")));

  Gate gate;
  gate.hold(pool);
  // A promise cannot be copied. Shared ownership lets the callback and this list both hold on to
  // it until the answer has come.
  std::vector<std::shared_ptr<std::promise<shell::Answer>>> answers;
  std::atomic<int> calls_answered{0};
  auto call = [&](std::string args) {
    auto p = std::make_shared<std::promise<shell::Answer>>();
    answers.push_back(p);
    shell::Call c{"count_beans_later", std::move(args), [p, &calls_answered](shell::Answer a) {
                    // The counter goes up before the promise is set, so a ready future means that
                    // its answer has been counted.
                    ++calls_answered;
                    p->set_value(std::move(a));
                  }};
    // The call object is destroyed when this lambda returns, while the pool is still held. The
    // answers below can be right only if the dispatcher kept its own hold on the arguments and the
    // callback. A true result means that the name was accepted and says nothing about the
    // arguments.
    EXPECT_TRUE(d.invoke(c));
  };
  call(R"({"label":"a"})");
  // The label is missing, but the call is accepted like the other two and its rejection arrives as
  // an answer once the task runs.
  call(R"({})");
  call(R"({"label":"b"})");
  // Accepted, nothing answered yet, and no state published so far: the
  // dispatch itself read nothing.
  EXPECT_EQ(calls_answered.load(), 0);
  auto db = store_testing::open_db(dir / "roast.db");
  ASSERT_TRUE(app.publish(std::make_unique<commands::AppState>(dir.path().string(), std::move(db),
                                                               Engine(MachineProfile{}),
                                                               awake::KeepAwake(app_testing::sleeping_child()))));
  gate.open();

  std::vector<shell::Answer> got;
  for (auto& p : answers) {
    auto f = p->get_future();
    // The wait has a limit, so a lost answer fails the test instead of hanging it.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    got.push_back(f.get());
  }
  pool.stop();
  EXPECT_EQ(calls_answered.load(), 3);
  // There are three answers but two bodies, since the call without a label was rejected before its
  // body.
  EXPECT_EQ(bodies.load(), 2);
  EXPECT_TRUE(got[0].ok);
  // The zero shows that the task found the state that was published after the call had been
  // accepted.
  EXPECT_EQ(got[0].json, R"("a:0")");
  EXPECT_FALSE(got[1].ok);
  EXPECT_EQ(got[1].json, R"("command count_beans_later missing required key label")");
  EXPECT_EQ(got[2].json, R"("b:0")");
}

// One job succeeds and one throws, and both must come back through the continuation as a single
// answer.
TEST(AsyncDispatchTest, ABlockingJobAnswersThroughItsContinuation) {
  app_testing::RecordingSink sink;
  app_testing::RecordingExit exit;
  tasks::TaskPool pool(2);
  App app(sink, exit, pool);
  dispatch::Dispatcher d(app);
  // The body hands the waiting to a worker thread and answers when it is done;
  // a job that ends abnormally is the body's error.
  d.add("probe_slowly", Mode::async,
        dispatch::arm_later<Inputs::handle>(
            [](App& a, bool fail, dispatch::Reply reply) {
              // The first function does the waiting and may throw. The second receives its outcome
              // as a Result and holds its own copy of the reply, so the answer can still be given
              // after the body has returned.
              a.tasks().blocking<std::string>(
                  [fail]() -> std::string {
                    // The exception does not reach the dispatcher. Its text becomes the error of
                    // the Result, and the continuation puts its own prefix in front of it.
                    if (fail) throw std::runtime_error("port vanished");
                    return "ttyUSB0";
                  },
                  [reply](Result<std::string> r) mutable {
                    if (r)
                      reply.send(*r);
                    else
                      reply.error(AppError::invalid(fmt::format("找机器时出错：{}", r.error())));
                  });
            },
            key<bool>("fail")));
  auto ok = deliver(d, "probe_slowly", R"({"fail":false})");
  auto failed = deliver(d, "probe_slowly", R"({"fail":true})");
  pool.stop();
  EXPECT_TRUE(ok.handled);
  EXPECT_EQ(ok.answer.json, R"("ttyUSB0")");
  EXPECT_EQ(ok.answers, 1);
  EXPECT_FALSE(failed.answer.ok);
  EXPECT_EQ(failed.answer.json, R"("找机器时出错：port vanished")");
  EXPECT_EQ(failed.answers, 1);
}

// ---- the bound commands ----

class BoundCommandsTest : public ::testing::Test {
 protected:
  // The ASSERT macros cannot be used in a constructor, so a failed binding is recorded as a
  // failure and the test body still runs.
  BoundCommandsTest() { EXPECT_TRUE(commands::bind_commands(d)); }
  Harness h;
  dispatch::Dispatcher d{h.app};
};

// The harness is not asked to publish here, so there is no state at all. Commands that need none
// must work regardless, and the others must answer with a rejection instead of running without it.
TEST_F(BoundCommandsTest, CommandsWithoutStateAnswerBeforeTheStateIsPublishedAndOthersAreRejected) {
  auto params = deliver(d, "live_params", "{}");
  ASSERT_TRUE(params.answer.ok);
  auto live = json::Value::parse(params.answer.json);
  EXPECT_EQ(live["alerts"]["op_lead"], 10.0);
  EXPECT_EQ(live["hints"]["flick_samples"], 5);

  auto ports = deliver(d, "list_serial_ports", "{}");
  ASSERT_TRUE(ports.answer.ok);
  EXPECT_TRUE(json::Value::parse(ports.answer.json).is_array());

  for (const char* name : {"list_beans", "quit_app"}) {
    SCOPED_TRACE(name);
    auto got = deliver(d, name, "{}");
    EXPECT_TRUE(got.handled);
    EXPECT_FALSE(got.answer.ok);
    // The expected text is built with the dispatcher's own functions, so this checks which
    // rejection is given and not its wording.
    EXPECT_EQ(got.answer.json, dispatch::quoted(dispatch::unmanaged_state(name)));
  }
  // The rejected quit_app must not have asked the shell to exit.
  EXPECT_TRUE(h.exit.codes().empty());
}

TEST_F(BoundCommandsTest, ListBeansAnswersTheStoreOrItsError) {
  auto& state = h.publish();
  EXPECT_EQ(deliver(d, "list_beans", "{}").answer.json, "[]");

  BeanInfo info;
  info.name = "耶加雪菲";
  ASSERT_TRUE(beans::save_bean(*state.db.lock(), std::nullopt, info));
  auto one = deliver(d, "list_beans", R"({"ignored":true})");
  ASSERT_TRUE(one.answer.ok);
  auto beans = json::Value::parse(one.answer.json);
  ASSERT_EQ(beans.size(), 1u);
  EXPECT_EQ(beans[0]["info"]["name"], "耶加雪菲");
  // A UUID written with its hyphens is 36 characters long.
  EXPECT_EQ(beans[0]["id"].get<std::string>().size(), 36u);

  // A view that reads the table could follow the rename and keep the listing alive, so it is
  // dropped before the table is renamed.
  store_testing::run_sql(*state.db.lock(), "DROP VIEW IF EXISTS v_beans");
  store_testing::run_sql(*state.db.lock(), "ALTER TABLE beans RENAME TO beans_gone");
  auto failed = deliver(d, "list_beans", "{}");
  EXPECT_FALSE(failed.answer.ok);
  auto text = json::Value::parse(failed.answer.json);
  ASSERT_TRUE(text.is_string());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the database's own message open.
  EXPECT_EQ(text.get<std::string>().rfind("数据库错误：", 0), 0u) << failed.answer.json;
}

TEST_F(BoundCommandsTest, QuitAppCheckpointsThenSetsQuittingThenAsksToExit) {
  auto& state = h.publish();
  std::vector<std::string> steps;
  // The checkpoint is replaced by a recorder that notes the quitting flag and the number of exits
  // at that moment. This is how the order of the steps becomes visible afterwards.
  h.app.keeping.write_checkpoint = [&](commands::AppState& s) {
    steps.push_back(fmt::format("checkpoint quitting={} exits={}", s.quitting.load(), h.exit.codes().size()));
  };
  // No reply for the page: the answer is withheld, and before the exit is
  // asked for (the shell may stop at once and would refuse the call instead).
  std::vector<shell::Answer> answers;
  // The 99 cannot be confused with a real count, so the later check for 0 also proves that the
  // callback ran.
  std::size_t exits_when_answered = 99;
  shell::Call call{"quit_app", "{}", [&](shell::Answer a) {
                     exits_when_answered = h.exit.codes().size();
                     answers.push_back(std::move(a));
                   }};
  ASSERT_TRUE(d.invoke(call));
  // The answer is looked at straight after invoke without waiting, so quit_app has to answer
  // before invoke returns.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].withheld);
  EXPECT_EQ(answers[0].json, "");
  EXPECT_EQ(exits_when_answered, 0u);
  // One entry with both values untouched shows that the checkpoint was written once, before the
  // flag was set and before the exit was asked for.
  EXPECT_EQ(steps, std::vector<std::string>{"checkpoint quitting=false exits=0"});
  EXPECT_TRUE(state.quitting.load());
  EXPECT_EQ(h.exit.codes(), std::vector<int>{0});
}

// The fixture has bound the commands already, so this second binding meets a taken name for the
// commands looked up here. The error has to name them all and not stop at the first.
TEST_F(BoundCommandsTest, BindingTheCommandsTwiceFailsNamingEachCommand) {
  auto again = commands::bind_commands(d);
  ASSERT_FALSE(again);
  for (const char* name : {"quit_app", "list_beans", "roast_drop", "generate_plan", "save_calibration"}) {
    EXPECT_NE(again.error().find(fmt::format("command `{}` is registered twice", name)), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace zuvod
