/*
 * Routes named shell calls to registered commands and lets at most one answer through for each.
 * Dispatcher::invoke looks up the name, builds a Reply and runs the command's arm with its Args,
 * at once for sync commands and in a posted task for the others. Copies of a Reply share one
 * state: the first answer wins, and if the last copy goes away unanswered a rejection is sent.
 * Mistakes in registration are collected by add and reported together by check.
 */
#include "app/dispatch.h"

#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zuvod::dispatch {

// ---- texts ----

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_arg(std::string_view command, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

std::string unmanaged_state(std::string_view command) {
  return fmt::format("state not managed for command `{}`: the application is still starting", command);
}

std::string no_answer(std::string_view command) { return fmt::format("command {} ended without a reply", command); }

// Gives a JSON string literal, quotes and escapes included. The replace handler turns invalid
// UTF-8 into U+FFFD where dump would otherwise throw.
std::string quoted(std::string_view text) {
  return json::Value(std::string(text)).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// ---- arguments ----

Status Args::find(std::string_view key, const json::Value*& out) {
  // Success with a null out means the key is absent, whereas an explicit JSON null gives a pointer
  // to a null value. The pointer refers into doc_, so it must not outlive this Args.
  out = nullptr;
  // The text is parsed on the first lookup only; the document or the error is kept, so later
  // lookups agree with it.
  if (!doc_ && !parse_error_) {
    // No body at all reads as no arguments.
    auto parsed = json::parse(text_.find_first_not_of(" \t\r\n") == std::string::npos ? "{}" : text_);
    if (parsed)
      doc_.emplace(std::move(parsed).value());
    else
      parse_error_ = std::move(parsed).error();
  }
  if (parse_error_) return err(fmt::format("invalid args for command `{}`: {}", command_, *parse_error_));
  const json::Value& object = doc_->value;
  if (!object.is_object())
    return err(fmt::format("invalid args for command `{}`: {}, expected a map", command_, json::describe(object)));
  // A repeated key is an error only when that key is asked for; other duplicates in the object
  // pass unnoticed.
  if (const auto* dups = json::Reader(&doc_->duplicates).duplicates(object)) {
    for (const auto& d : *dups)
      if (d == key) return err(invalid_arg(command_, key, fmt::format("duplicate field `{}`", key)));
  }
  auto it = object.find(key);
  if (it != object.end()) out = &*it;
  return {};
}

Result<EventKind> Args::event_kind(std::string_view key, const json::Value& value) {
  using Names = json::EnumNames<EventKind>;
  if (!value.is_string())
    return err(invalid_arg(command_, key, fmt::format("invalid type: {}, expected enum {}", json::describe(value), Names::type)));
  const auto& name = value.get_ref<const std::string&>();
  if (auto kind = json::enum_from_name<EventKind>(name)) return *kind;
  return err(invalid_arg(command_, key,
                         fmt::format("unknown variant `{}`, expected {}", name,
                                     json::expected_one_of(Names::names.data(), Names::names.size()))));
}

// ---- replies ----

struct Reply::Shared {
  Shared(std::string command, shell::Responder respond) : command(std::move(command)), respond(std::move(respond)) {}
  // Runs when the last copy of the Reply is gone, so a command that forgets to answer still
  // produces a rejection.
  ~Shared() {
    if (!answered.exchange(true)) deliver(shell::Answer{false, dispatch::quoted(no_answer(command))});
  }
  void answer(shell::Answer a) {
    // The exchange claims the answer atomically: of two threads racing here, only the one that
    // reads false delivers. The claim precedes delivery, so a failed delivery is not tried again.
    if (answered.exchange(true)) return;
    deliver(std::move(a));
  }
  // Must not throw, because the destructor calls it too and an escaping exception there would end
  // the program.
  void deliver(shell::Answer a) noexcept {
    try {
      if (respond) respond(std::move(a));
    } catch (...) {
      // The shell could not pass the answer on; the call is answered all the same.
    }
  }

  std::string command;
  shell::Responder respond;
  std::atomic<bool> answered{false};
};

Reply::Reply(std::string command, shell::Responder respond)
    : shared_(std::make_shared<Shared>(std::move(command), std::move(respond))) {}

void Reply::ok(std::string json) { shared_->answer(shell::Answer{true, std::move(json)}); }
void Reply::reject(std::string json) { shared_->answer(shell::Answer{false, std::move(json)}); }
// Passes the same one-time gate as the other answers, so no rejection follows when the last copy
// is destroyed.
void Reply::withhold() { shared_->answer(shell::Answer{true, {}, true}); }
bool Reply::answered() const { return shared_->answered.load(); }

std::string Reply::fmt_cannot_write(std::string_view why) { return fmt::format("cannot write the reply: {}", why); }

// ---- dispatcher ----

namespace {

// Turns an exception from the arm into a rejection. If the arm had answered before throwing, that
// answer stands and the rejection is dropped.
void run_arm(App& app, const Arm& arm, Args& args, Reply reply) {
  try {
    arm(app, args, reply);
  } catch (const std::exception& e) {
    reply.reject_text(fmt::format("command {} failed: {}", args.command(), e.what()));
  } catch (...) {
    reply.reject_text(fmt::format("command {} failed", args.command()));
  }
}

}  // namespace

std::string_view name_of(Mode mode) { return mode == Mode::sync ? "sync" : "async"; }

std::string_view name_of(Inputs inputs) {
  switch (inputs) {
    case Inputs::none: return "none";
    case Inputs::state: return "state";
    case Inputs::handle: return "handle";
    case Inputs::handle_state: return "handle_state";
  }
  return "none";
}

namespace detail {

// Takes the text after the last marker to the end, so "invalid type: null, expected struct Plan"
// gives "Plan". Without a marker the result is empty.
std::string refused_type_name(const std::string& refusal) {
  for (std::string_view marker : {"expected struct ", "expected enum "}) {
    auto at = refusal.rfind(marker);
    if (at != std::string::npos) return refusal.substr(at + marker.size());
  }
  return {};
}

}  // namespace detail

// A refused command leaves a fault for check and changes no binding; for a duplicate name the
// first registration stays.
bool Dispatcher::add(std::string name, Mode mode, Command command) {
  if (name.size() < kShortestName || name.size() > kLongestName) {
    faults_.push_back(fmt::format("command name `{}` is not {} to {} bytes long", name, kShortestName, kLongestName));
    return false;
  }
  if (!command.run) {
    faults_.push_back(fmt::format("command `{}` has no arm", name));
    return false;
  }
  if (bindings_.contains(name)) {
    faults_.push_back(fmt::format("command `{}` is registered twice", name));
    return false;
  }
  // The arm is held by shared_ptr so that a posted task can keep it alive without copying it.
  bindings_.emplace(std::move(name), Binding{mode, std::make_shared<Arm>(std::move(command.run)),
                                              std::move(command.describe)});
  return true;
}

Status Dispatcher::check() const {
  if (faults_.empty()) return {};
  return err(fmt::format("{}", fmt::join(faults_, "; ")));
}

json::Ordered Dispatcher::contract() const {
  auto commands = json::Ordered::array();
  for (const auto& [name, binding] : bindings_) {  // the map keeps them sorted by name
    // A command without a describe function is still listed, with a default Signature.
    const Signature signature = binding.describe ? binding.describe() : Signature{};
    auto args = json::Ordered::array();
    for (const auto& p : signature.params) {
      json::Ordered arg = {{"key", p.key}, {"kind", p.kind}};
      if (!p.type.empty()) arg["type"] = p.type;
      arg["optional"] = p.optional;
      args.push_back(std::move(arg));
    }
    const Inputs inputs = signature.inputs;
    commands.push_back({{"name", name},
                        {"mode", name_of(binding.mode)},
                        {"state", inputs == Inputs::state || inputs == Inputs::handle_state},
                        {"inputs", name_of(inputs)},
                        {"args", std::move(args)}});
  }
  return json::Ordered{{"commands", std::move(commands)}};
}

// Returning false means the name is not handled here; nothing has been moved out of the call by
// then, so the caller still has its responder and arguments.
bool Dispatcher::invoke(shell::Call& call) {
  if (call.name.size() < kShortestName || call.name.size() > kLongestName) return false;
  auto it = bindings_.find(call.name);
  if (it == bindings_.end()) return false;
  const Binding& binding = it->second;

  // The responder now belongs to the Reply. A posted task that is destroyed without running
  // releases its copy, which leads to the no-answer rejection.
  Reply reply(call.name, std::move(call.respond));
  if (binding.mode == Mode::sync) {
    Args args(call.name, std::move(call.args));
    run_arm(app_, *binding.arm, args, std::move(reply));
    return true;
  }
  // Nothing of the call is read here: the task reads its arguments and the
  // state when it runs, and nobody waits for it.
  app_.tasks().post([&app = app_, arm = binding.arm, name = call.name, text = std::move(call.args), reply]() mutable {
    Args args(std::move(name), std::move(text));
    run_arm(app, *arm, args, std::move(reply));
  });
  return true;
}

}  // namespace zuvod::dispatch
