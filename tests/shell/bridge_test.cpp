// The page-side bridge, run by Node against a real origin: what the page's
// command client gets from window.__zuvod.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "platform/process.h"
#include "app/shell/bridge_js.h"
#include "app/shell/origin.h"

namespace zuvod::shell {
namespace {

namespace fs = std::filesystem;

// Checks the bridge end to end: the test starts an Origin over a small command handler, writes the
// embedded script to a temporary file and runs it under Node. The script fetches the bridge from
// that origin, so a command goes from the bridge over HTTP to the handler, and its reply travels
// the same way back. The page-side assertions are made inside Node; the C++ side judges only the
// exit status and the printed output. The handler has to outlive the origin that holds a pointer
// to it.
class Handler : public CommandHandler {
 public:
  // True means the call was answered here, whether with success or failure; false means the name
  // is unknown and nothing was responded. The quit_app call never gets this far, because the
  // script's own fetch rejects it before it is sent.
  bool invoke(Call& call) override {
    if (call.name == "echo") {
      std::lock_guard lock(mutex_);
      echoed_.push_back(call.args);
      // The arguments go back as they came, so the script sees what was really sent: {id: 7, gone:
      // undefined, note: null} returns without "gone", and a call with no arguments returns {}.
      // Equal arguments also give equal replies, which is what lets the second {rows: [1, 2, 3]}
      // asked for with reuse end in a 304.
      call.respond({true, call.args});
    } else if (call.name == "fail") {
      // The inner quotes belong to the reply: the error is itself JSON, a string literal, and the
      // page's promise rejects with the bare text inside it. The script sees this reply as status
      // 400, with reuse or without.
      call.respond({false, R"("找不到这支豆子")"});
    } else if (call.name == "clock") {
      // A reply that changes at every call, whatever the arguments.
      std::lock_guard lock(mutex_);
      // Doubled braces are how fmt writes a literal brace, so the first call replies {"tick":1}.
      // The script asks three times with reuse and must get 1, 2, 3 with status 200 each time,
      // even though the later requests name the reply they already hold.
      call.respond({true, fmt::format(R"({{"tick":{}}})", ++ticks_)});
    } else {
      // The script sends "a/b?c#d" and expects the rejection "Command a/b?c#d not found", a text
      // this handler does not write itself.
      return false;
    }
    return true;
  }

 private:
  // Guards the members below against calls arriving on different threads; the script has five echo
  // calls in flight at once.
  std::mutex mutex_;
  std::vector<std::string> echoed_;
  // Raised before it is used, so the first reply carries 1. The script expects exactly 1, 2, 3, so
  // another clock call placed before that loop would break it.
  int ticks_ = 0;
};

// Runs the served bridge with Node as the window (fetch pointed at the
// origin with the key cookie, EventSource replaced by a recorder), then
// checks it; prints "ok" and exits 0 when all holds.
constexpr std::string_view kScript = R"JS(
const assert = require("assert/strict");
const vm = require("vm");
const [base, key, keylessText] = process.argv.slice(2);

const tags = [];
const exchanges = [];  // [name, If-None-Match sent, status]
const sources = [];
class RecordingEventSource {
  constructor(url) { this.url = url; this.listeners = new Map(); sources.push(this); }
  addEventListener(name, fn) { if (!this.listeners.has(name)) this.listeners.set(name, new Set()); this.listeners.get(name).add(fn); }
  removeEventListener(name, fn) { const set = this.listeners.get(name); if (set) set.delete(fn); if (set && set.size === 0) this.listeners.delete(name); }
  deliver(name, data) { for (const fn of Array.from(this.listeners.get(name) || [])) fn({ type: name, data }); }
}

const realFetch = globalThis.fetch;
globalThis.window = globalThis;
globalThis.EventSource = RecordingEventSource;
globalThis.fetch = (url, init) => {
  tags.push(init.headers["X-Zuvod-Ipc"]);
  // The shell ends quit_app's connection unanswered as the process leaves.
  if (url === "/ipc/quit_app") return Promise.reject(new TypeError("Failed to fetch"));
  return realFetch(base + url, { ...init, headers: { ...init.headers, Cookie: "zuvod_key=" + key } }).then((r) => {
    exchanges.push([url.slice(5), init.headers["If-None-Match"] ?? null, r.status]);
    return r;
  });
};

(async () => {
  const script = await (await realFetch(base + "/__shell/bridge.js", { headers: { Cookie: "zuvod_key=" + key } })).text();
  new Function(script)();
  const bridge = window.__zuvod;
  new Function(script)();  // a second run leaves the first bridge alone
  assert.equal(window.__zuvod, bridge);
  assert.equal(typeof bridge.invoke, "function");
  assert.equal(typeof bridge.listen, "function");

  // Replies and rejections as the command client expects them.
  assert.deepEqual(await bridge.invoke("echo", { id: 7, gone: undefined, note: null, text: "拼配" }),
                   { id: 7, note: null, text: "拼配" });
  assert.deepEqual(await bridge.invoke("echo"), {});
  await assert.rejects(bridge.invoke("fail", {}), (e) => e === "找不到这支豆子");
  await assert.rejects(bridge.invoke("plugin:dialog|open", {}), (e) => e === "Command plugin:dialog|open not allowed by ACL");
  await assert.rejects(bridge.invoke("a/b?c#d", {}), (e) => e === "Command a/b?c#d not found");
  // Arguments that are no JSON fail here and use up no call number.
  await assert.rejects(bridge.invoke("echo", { big: 1n }));
  // The shell's own refusals reach the page as texts; a name too long to
  // send fails here, before taking a number.
  await assert.rejects(bridge.invoke("echo", { big: "x".repeat(5000) }), (e) => e === "Request too large");
  await assert.rejects(bridge.invoke("x".repeat(9000), {}), (e) => e === "Request path too long");
  assert.deepEqual(await bridge.invoke("echo", { after: "refusals" }), { after: "refusals" });
  const many = await Promise.all([1, 2, 3, 4, 5].map((n) => bridge.invoke("echo", { n })));
  assert.deepEqual(many.map((r) => r.n), [1, 2, 3, 4, 5]);

  // A reply asked for with reuse and unchanged is the value already held,
  // not sent again; changed arguments or a changed reply are read afresh.
  const reuse = { reuse: true };
  const sinceReuse = exchanges.length;
  const first = await bridge.invoke("echo", { rows: [1, 2, 3] }, reuse);
  assert.equal(await bridge.invoke("echo", { rows: [1, 2, 3] }, reuse), first);
  const other = await bridge.invoke("echo", { rows: [4] }, reuse);
  assert.deepEqual(other, { rows: [4] });
  assert.notEqual(await bridge.invoke("echo", { rows: [1, 2, 3] }, reuse), first);
  assert.notEqual(await bridge.invoke("echo", { rows: [1, 2, 3] }), first);  // without reuse: always decoded
  const ticks = [];
  for (let i = 0; i < 3; i++) ticks.push((await bridge.invoke("clock", {}, reuse)).tick);
  assert.deepEqual(ticks, [1, 2, 3]);
  await assert.rejects(bridge.invoke("fail", {}, reuse), (e) => e === "找不到这支豆子");
  const sent = exchanges.slice(sinceReuse);
  assert.deepEqual(sent.map(([name, , status]) => [name, status]), [
    ["echo", 200], ["echo", 304], ["echo", 200], ["echo", 200], ["echo", 200],
    ["clock", 200], ["clock", 200], ["clock", 200], ["fail", 400]]);
  assert.equal(sent[0][1], null);
  assert.match(sent[1][1], /^"[0-9a-f]{32}"$/);
  assert.equal(sent[2][1], null);  // other arguments: nothing to name
  assert.equal(sent[4][1], null);
  assert.notEqual(sent[6][1], null);

  // A connection ended unanswered is how quit_app goes: no failure to show.
  const quitting = bridge.invoke("quit_app", {}).then(() => "answered", () => "failed");
  const settled = await Promise.race([quitting, new Promise((resolve) => setTimeout(() => resolve("pending"), 100))]);
  assert.equal(settled, "pending");

  const [pageId] = tags[0].split(".");
  assert.match(pageId, /^[0-9a-f]{24}$/);
  assert.deepEqual(tags, tags.map((_, i) => pageId + "." + (i + 1)));

  // Events: one shared stream, the payload decoded inside an envelope.
  const got = [];
  const offA = bridge.listen("roast://tick", (e) => got.push(["a", e]));
  const offB = await bridge.listen("roast://tick", (e) => got.push(["b", e]));
  const offC = bridge.listen("stock-synced", (e) => got.push(["c", e]));
  assert.equal(sources.length, 1);
  assert.equal(sources[0].url, "/events?page=" + pageId);
  assert.equal(sources[0].listeners.get("roast://tick").size, 1);
  sources[0].deliver("roast://tick", '{"t":1.5}');
  sources[0].deliver("stock-synced", "null");
  assert.deepEqual(got, [["a", { event: "roast://tick", payload: { t: 1.5 } }],
                         ["b", { event: "roast://tick", payload: { t: 1.5 } }],
                         ["c", { event: "stock-synced", payload: null }]]);
  offA();
  offA();
  sources[0].deliver("roast://tick", "2");
  assert.deepEqual(got.slice(3), [["b", { event: "roast://tick", payload: 2 }]]);
  offB();
  assert.equal(sources[0].listeners.has("roast://tick"), false);
  const offD = bridge.listen("roast://tick", (e) => got.push(["d", e]));
  offB();  // a spent unlisten must not end the new subscription
  sources[0].deliver("roast://tick", "3");
  assert.deepEqual(got.slice(4), [["d", { event: "roast://tick", payload: 3 }]]);
  offC();
  offD();

  // Fetched without the key, the bridge says so and makes no request at all.
  const keylessScript = await (await realFetch(base + "/__shell/bridge.js")).text();
  const keylessWindow = {};
  let requests = 0;
  vm.runInNewContext(keylessScript, {
    window: keylessWindow,
    fetch: () => { requests += 1; return new Promise(() => {}); },
    EventSource: class { constructor() { requests += 1; } },
  });
  const keyless = keylessWindow.__zuvod;
  assert.equal(keyless.keyless, true);
  assert.equal(bridge.keyless, false);
  const refusal = await keyless.invoke("echo", {}).then(() => "answered", (e) => e);
  assert.equal(refusal, keylessText);
  const off = keyless.listen("roast://tick", () => {});
  off();
  assert.equal(requests, 0);
  console.log("ok");
})().catch((e) => { console.error(e); process.exit(1); });
)JS";

TEST(Bridge, GivesThePageInvokeAndListen) {
  // "command" is built into the shell, hence sh -c; it exits with failure when node is not on the
  // PATH.
  auto node = process::run({"sh", "-c", "command -v node"});
  if (!node.ok() || !node->status.success()) GTEST_SKIP() << "node is not installed";

  // Declared before the origin so that it is destroyed after it: locals go in reverse order, and
  // the origin is given only a pointer.
  Handler handler;
  Origin::Options options;
  options.handler = &handler;
  // Low enough for the script to exceed cheaply: {"big":"xxx…"} with 5000 letters is 5010 bytes
  // and must be refused as "Request too large", while its other calls stay far below 4096.
  options.max_call_bytes = 4096;
  auto origin = Origin::start(options);
  ASSERT_TRUE(origin.ok()) << origin.error();

  // The process id keeps test processes running side by side from sharing a file. The .cjs ending
  // makes Node load it as CommonJS, which the script's require calls need.
  const fs::path script = fs::temp_directory_path() / fmt::format("zuvod-bridge-{}.cjs", ::getpid());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Node opens it.
  std::ofstream(script) << kScript;
  std::string base = (*origin)->url();
  // The script joins this to paths that begin with a slash, such as "/ipc/echo"; leaving the slash
  // on would ask for "//ipc/echo".
  base.pop_back();  // no trailing "/"
  process::Options io;
  // The script reports a failed assertion on stderr, so it is captured here for the messages of
  // the checks below.
  io.err = process::Stream::pipe;
  // The script drops the first two entries of process.argv, node and the file path, and reads the
  // other three in this order. Passing kKeylessText along spares the script a copy of the wording
  // that could drift.
  auto run = process::run({"node", script.string(), base, (*origin)->key(), std::string(kKeylessText)}, io);
  // Removed before the assertions, since a failing ASSERT leaves the function at once and would
  // leave the file behind.
  fs::remove(script);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->status.success()) << run->output.err;
  // The exit status alone is not enough: Node also exits with 0 if it runs out of work while the
  // script still awaits a promise. Only a script that reached its last line has printed "ok".
  EXPECT_EQ(run->output.out, "ok\n") << run->output.err;
}

}  // namespace
}  // namespace zuvod::shell
