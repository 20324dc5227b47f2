/*
 * Keeps the update state behind locks and converts it to and from the JSON record the window gets.
 * open decides between off and idle; from then on begin_check is the gate into checking, while
 * set_state stores whatever it is given. The waiting package and the restart path travel under a
 * second lock. In the record, the phase selects which members are written, and the reader asks for
 * the same ones back.
 */
#include "app/updates/state.h"

#include <array>
#include <utility>

namespace zuvod::updates {

namespace {

// Indexed by the enum's value, so the order must be that of Phase: ready is 5 and finds "ready". A
// new phase needs its name at the same position.
constexpr std::array<std::string_view, 8> kPhaseNames{"off",         "idle",  "checking",  "latest",
                                                      "downloading", "ready", "reinstall", "failed"};

}  // namespace

std::string_view phase_name(Phase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }

std::optional<Phase> phase_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i)
    if (kPhaseNames[i] == name) return static_cast<Phase>(i);
  // Names match exactly, case included; an unknown one gives no phase.
  return std::nullopt;
}

UpdateState UpdateState::downloading(std::string version, std::uint64_t done, std::optional<std::uint64_t> total) {
  UpdateState s = of(Phase::downloading);
  s.version = std::move(version);
  s.done = done;
  s.total = total;
  return s;
}

UpdateState UpdateState::ready(std::string version, std::string notes) {
  UpdateState s = of(Phase::ready);
  s.version = std::move(version);
  s.notes = std::move(notes);
  return s;
}

UpdateState UpdateState::reinstall(std::string version, std::string page) {
  UpdateState s = of(Phase::reinstall);
  s.version = std::move(version);
  s.page = std::move(page);
  return s;
}

UpdateState UpdateState::failed(std::string error) {
  UpdateState s = of(Phase::failed);
  s.error = std::move(error);
  return s;
}

std::optional<Channel> Updates::open() {
  json::Value plugins = json::Value::object();
  // Works on locals before the lock is taken, so the lock covers just the assignments.
  // Configuration and phase then change together, and a reader never sees idle without a
  // configuration.
  auto channel = updater_config(plugins, feed.settings);
  std::lock_guard lock(state_mutex_);
  if (channel) {
    facility_ = plugins["updater"];
    state_ = UpdateState::of(Phase::idle);
  } else {
    facility_.reset();
    state_ = UpdateState::of(Phase::off);
  }
  return channel;
}

std::optional<json::Value> Updates::facility() const {
  std::lock_guard lock(state_mutex_);
  return facility_;
}

UpdateState Updates::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void Updates::set_state(UpdateState state) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

// Test and change share one lock. If two callers arrive at idle, the first sets checking and gets
// true; the second finds checking and gets false, so one check runs.
bool Updates::begin_check() {
  std::lock_guard lock(state_mutex_);
  switch (state_.phase) {
    case Phase::off:
    case Phase::checking:
    case Phase::downloading:
    case Phase::ready:
      return false;
    case Phase::idle:
    case Phase::latest:
    case Phase::reinstall:
    case Phase::failed:
      break;
  }
  state_ = UpdateState::of(Phase::checking);
  return true;
}

void Updates::put_pending(PendingUpdate pending) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(pending);
}

std::optional<PendingUpdate> Updates::take_pending() {
  std::lock_guard lock(pending_mutex_);
  // Moving out of an optional leaves it engaged, so the exchange also empties it. A second taker
  // gets nothing, and one package cannot be installed twice.
  return std::exchange(pending_, std::nullopt);
}

void Updates::ask_restart(std::filesystem::path program) {
  std::lock_guard lock(pending_mutex_);
  restart_ = std::move(program);
}

std::optional<std::filesystem::path> Updates::restart_into() const {
  // Gives a copy and leaves the path in place, unlike take_pending, so it can be asked repeatedly.
  std::lock_guard lock(pending_mutex_);
  return restart_;
}

std::shared_ptr<Updates> make_updates() { return std::make_shared<Updates>(); }

}  // namespace zuvod::updates

// ---- the status record ----

namespace {

using zuvod::updates::Phase;
using zuvod::updates::UpdateState;
using zuvod::updates::UpdateStatus;

// A template because the codec writes both Value and Ordered, which thus get the same members in
// the same sequence.
template <class J>
void write_status(const UpdateStatus& status, J& out) {
  const UpdateState& s = status.state;
  out = J::object();
  out["state"] = std::string(zuvod::updates::phase_name(s.phase));
  switch (s.phase) {
    case Phase::downloading:
      out["version"] = s.version;
      out["done"] = s.done;
      // An unknown total is written as null rather than left out, since the reader looks the
      // member up in any case.
      out["total"] = s.total ? J(*s.total) : J(nullptr);
      break;
    case Phase::ready:
      out["version"] = s.version;
      out["notes"] = s.notes;
      break;
    case Phase::reinstall:
      out["version"] = s.version;
      out["page"] = s.page;
      break;
    case Phase::failed:
      out["error"] = s.error;
      break;
    // off, idle, checking and latest have no members of their own.
    default:
      break;
  }
  out["current"] = status.current;
  out["content"] = status.content ? J(*status.content) : J(nullptr);
}

std::string text_at(const zuvod::json::Value& v, const char* key) {
  auto it = v.find(key);
  // The code below relies on fail not returning, as `it` may be the end or not a string.
  if (it == v.end() || !it->is_string()) zuvod::json::fail(std::string("missing field `") + key + "`");
  return it->get<std::string>();
}

}  // namespace

void zuvod::json::Codec<UpdateStatus>::read(const Value& v, UpdateStatus& out, const Reader&) {
  if (!v.is_object()) invalid_type(v, "struct UpdateStatus");
  const auto phase = zuvod::updates::phase_from_name(text_at(v, "state"));
  if (!phase) fail("unknown update state");
  // Filled apart from `out`, so a failure inside the switch leaves `out` as it was.
  UpdateState s = UpdateState::of(*phase);
  switch (s.phase) {
    case Phase::downloading:
      s.version = text_at(v, "version");
      s.done = v.at("done").get<std::uint64_t>();
      if (!v.at("total").is_null()) s.total = v.at("total").get<std::uint64_t>();
      break;
    case Phase::ready:
      s.version = text_at(v, "version");
      s.notes = text_at(v, "notes");
      break;
    case Phase::reinstall:
      s.version = text_at(v, "version");
      s.page = text_at(v, "page");
      break;
    case Phase::failed:
      s.error = text_at(v, "error");
      break;
    default:
      break;
  }
  out.state = std::move(s);
  out.current = text_at(v, "current");
  // A null must clear the value, as `out` may still hold one from earlier use.
  if (!v.at("content").is_null()) out.content = v.at("content").get<std::uint64_t>();
  else out.content.reset();
}

void zuvod::json::Codec<UpdateStatus>::write(const UpdateStatus& value, Value& out) { write_status(value, out); }
void zuvod::json::Codec<UpdateStatus>::write(const UpdateStatus& value, Ordered& out) { write_status(value, out); }
