#include "app/dispatch.h"

#include "app/commands/bindings.h"

#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "app/lib.h"
#include "app/params.h"
#include "app/ports.h"
#include "app/records_beans.h"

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

std::string quoted(std::string_view text) {
  return json::Value(std::string(text)).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// ---- arguments ----

Status Args::find(std::string_view key, const json::Value*& out) {
  out = nullptr;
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
  ~Shared() {
    if (!answered.exchange(true)) deliver(shell::Answer{false, dispatch::quoted(no_answer(command))});
  }
  void answer(shell::Answer a) {
    if (answered.exchange(true)) return;
    deliver(std::move(a));
  }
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
bool Reply::answered() const { return shared_->answered.load(); }

std::string Reply::fmt_cannot_write(std::string_view why) { return fmt::format("cannot write the reply: {}", why); }

// ---- dispatcher ----

namespace {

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

bool Dispatcher::add(std::string name, Mode mode, Arm arm) {
  if (name.size() < kShortestName || name.size() > kLongestName || !arm) return false;
  return bindings_.emplace(std::move(name), Binding{mode, std::make_shared<Arm>(std::move(arm))}).second;
}

bool Dispatcher::invoke(shell::Call& call) {
  if (call.name.size() < kShortestName || call.name.size() > kLongestName) return false;
  auto it = bindings_.find(call.name);
  if (it == bindings_.end()) return false;
  const Binding& binding = it->second;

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

// ---- bindings ----

void bind_commands(Dispatcher& d) {
  d.add("quit_app", Mode::sync,
        arm<Inputs::handle_state>([](App& app, commands::AppState& s) { lib::quit(app, s); }));
  d.add("list_serial_ports", Mode::sync, arm<Inputs::none>([] { return modbus::list_ports(); }));
  d.add("live_params", Mode::sync, arm<Inputs::none>([] { return params::live_params(std::nullopt); }));
  commands::bind_roast(d);
  commands::bind_records(d);
  commands::bind_calibration(d);
  commands::bind_plans(d);
}

}  // namespace zuvod::dispatch
