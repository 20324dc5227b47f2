// The command dispatcher: the page calls a command by name with one JSON
// object of camelCase arguments and gets exactly one answer, the JSON of the
// result ("null" for none) or a rejection holding a JSON string.
//
// Each command has an arm: it takes the application handle and state where
// the body needs them, reads its arguments in order (the first one missing
// or of the wrong type rejects the call before the body runs), calls the
// body and writes its result. A synchronous arm answers before the
// dispatcher returns; an asynchronous one is moved whole onto the task pool,
// which reads the arguments, runs the body and answers when it is done.
//
// A registration keeps the command's mode and what its arm reads (inputs,
// argument keys and kinds), so the table of bound commands can be written
// out and the page's client checked against it. A name taken twice is a
// registration fault, and start-up stops on it.
//
// Command arguments may carry keys and passwords: nothing here ever prints
// them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "app/app.h"
#include "app/shell/host.h"
#include "core/json.h"
#include "core/result.h"
#include "core/session.h"

namespace zuvod::dispatch {

inline constexpr std::size_t kShortestName = 7;
inline constexpr std::size_t kLongestName = 25;

// The shell's own rejection texts (sent as JSON strings).
std::string missing_key(std::string_view command, std::string_view key);
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view why);
std::string unmanaged_state(std::string_view command);
std::string no_answer(std::string_view command);

// `text` as a JSON string; bytes that are not UTF-8 are replaced.
std::string quoted(std::string_view text);

// One call's argument object, parsed on first use. Kinds by type:
//   std::string text, double number (integers too), bool flag,
//   std::int64_t integer (no fraction, nothing beyond 64 bits),
//   json::Value any JSON value, EventKind an event kind name,
//   any other type with a JSON codec a record read by its reader;
//   std::optional<...> of any of these may be missing or null (absent).
class Args {
 public:
  Args(std::string command, std::string text) : command_(std::move(command)), text_(std::move(text)) {}

  const std::string& command() const { return command_; }

  // The value under `key`, or the rejection text.
  template <class T>
  Result<T> read(std::string_view key) {
    const json::Value* value = nullptr;
    TRY(find(key, value));
    if constexpr (is_optional<T>::value) {
      if (!value || value->is_null()) return T{};
      auto inner = TRY(convert<typename T::value_type>(key, *value));
      return T{std::move(inner)};
    } else {
      if (!value) return err(missing_key(command_, key));
      return convert<T>(key, *value);
    }
  }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  // The value under `key` (null when missing), or the rejection text when
  // the arguments are not one JSON object or give the key twice.
  Status find(std::string_view key, const json::Value*& out);

  template <class T>
  Result<T> convert(std::string_view key, const json::Value& value) {
    if constexpr (std::is_same_v<T, EventKind>) {
      return event_kind(key, value);
    } else {
      auto read = json::from_value<T>(value, json::Reader(&doc_->duplicates));
      if (!read) return err(invalid_arg(command_, key, read.error()));
      return std::move(read).value();
    }
  }
  Result<EventKind> event_kind(std::string_view key, const json::Value& value);

  std::string command_;
  std::string text_;
  std::optional<json::Document> doc_;
  std::optional<std::string> parse_error_;
};

template <class T>
struct Key {
  std::string_view name;
};
template <class T>
constexpr Key<T> key(std::string_view name) {
  return Key<T>{name};
}

// Answers one call exactly once. Copies share the call: the first answer
// wins, later ones are dropped, and a call nobody answered is rejected when
// its last copy goes away.
class Reply {
 public:
  Reply(std::string command, shell::Responder respond);

  void ok(std::string json);
  void reject(std::string json);
  // A rejection with the text as a JSON string.
  void reject_text(std::string_view text) { reject(dispatch::quoted(text)); }
  void error(const AppError& e) { reject(e.to_json()); }
  // No answer at all, for a call that ends the process: the page never
  // learns how it went. Given before the exit is asked for, or the shell
  // could stop first and refuse the call.
  void withhold();

  // The outcome of a body: AppResult<T>, AppStatus, a plain value, or a
  // std::optional (none as null).
  template <class R>
  void send(R&& result) {
    using V = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<V, AppResult<json::Text>> && !std::is_lvalue_reference_v<R>) {
      // A text already written goes on as it is, without another copy.
      if (result) ok(std::move(result).value().text);
      else error(result.error());
    } else if constexpr (std::is_same_v<V, AppStatus>) {
      if (result) ok("null");
      else error(result.error());
    } else if constexpr (is_app_result<V>::value) {
      if (result) value(*result);
      else error(result.error());
    } else {
      value(result);
    }
  }

  bool answered() const;

 private:
  template <class T>
  struct is_app_result : std::false_type {};
  template <class T>
  struct is_app_result<Result<T, AppError>> : std::true_type {};

  template <class T>
  void value(const T& v) {
    std::string text;
    try {
      text = json::to_text(v);
    } catch (const std::exception& e) {
      reject_text(fmt_cannot_write(e.what()));
      return;
    }
    ok(std::move(text));
  }
  static std::string fmt_cannot_write(std::string_view why);

  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// What an arm is given: the handle, the call's arguments and its reply.
using Arm = std::function<void(App&, Args&, Reply)>;

enum class Mode { sync, async };

// Which inputs a body takes before its arguments, in this order.
enum class Inputs { none, state, handle, handle_state };

std::string_view name_of(Mode mode);
std::string_view name_of(Inputs inputs);

// One argument as the page must send it. The kind is "text", "number",
// "integer", "flag", "any", "event_kind", "record" or "list"; `type` names
// the record, enumeration or list item where the JSON layer knows its name.
struct Param {
  std::string key;
  std::string kind;
  std::string type;
  bool optional = false;
};

// What a command reads: its inputs and its arguments in reading order.
struct Signature {
  Inputs inputs = Inputs::handle;
  std::vector<Param> params;
};

// What a command reads, worked out when the contract is written rather than
// at every start (a record argument's type name comes from a refused read).
using Describe = std::function<Signature()>;

// An arm together with what it reads, as `arm` and `arm_later` make it. A
// bare arm reads the call its own way and declares no arguments.
struct Command {
  Arm run;
  Describe describe;

  Command(Arm run, Describe describe) : run(std::move(run)), describe(std::move(describe)) {}
  template <class F>
    requires(std::is_constructible_v<Arm, F> && !std::is_same_v<std::remove_cvref_t<F>, Command>)
  Command(F bare) : run(std::move(bare)) {}
};

namespace detail {

template <class Tuple, class... Ts, std::size_t... I>
bool read_all(Args& args, Tuple& values, std::string& failure, std::index_sequence<I...>, const Key<Ts>&... keys) {
  auto one = [&](auto& slot, auto key) {
    using T = std::remove_cvref_t<decltype(slot)>;
    auto read = args.read<T>(key.name);
    if (!read) {
      failure = std::move(read).error();
      return false;
    }
    slot = std::move(read).value();
    return true;
  };
  (void)one;  // a command without arguments
  // && stops at the first failure: later arguments are not looked at.
  return (one(std::get<I>(values), keys) && ...);
}

template <Inputs In, class Body, class Tuple, class... Extra>
decltype(auto) call_body(Body& body, App& app, commands::AppState* state, Tuple& values, Extra&&... extra) {
  return std::apply(
      [&](auto&... v) -> decltype(auto) {
        if constexpr (In == Inputs::none) return body(std::move(v)..., std::forward<Extra>(extra)...);
        else if constexpr (In == Inputs::state) return body(*state, std::move(v)..., std::forward<Extra>(extra)...);
        else if constexpr (In == Inputs::handle) return body(app, std::move(v)..., std::forward<Extra>(extra)...);
        else return body(app, *state, std::move(v)..., std::forward<Extra>(extra)...);
      },
      values);
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_list : std::false_type {};
template <class T, class A>
struct is_list<std::vector<T, A>> : std::true_type {};

// The name the JSON layer gives a type when it refuses a value of the wrong
// shape ("expected struct Plan"); empty when it names none.
std::string refused_type_name(const std::string& refusal);

template <class T>
Param param_of(std::string_view key) {
  if constexpr (is_optional<T>::value) {
    Param p = param_of<typename T::value_type>(key);
    p.optional = true;
    return p;
  } else {
    Param p{std::string(key), {}, {}, false};
    if constexpr (std::is_same_v<T, std::string>) p.kind = "text";
    else if constexpr (std::is_same_v<T, double>) p.kind = "number";
    else if constexpr (std::is_same_v<T, std::int64_t>) p.kind = "integer";
    else if constexpr (std::is_same_v<T, bool>) p.kind = "flag";
    else if constexpr (std::is_same_v<T, json::Value>) p.kind = "any";
    else if constexpr (std::is_same_v<T, EventKind>) {
      p.kind = "event_kind";
      p.type = json::EnumNames<EventKind>::type;
    }
    else if constexpr (is_list<T>::value) {
      p.kind = "list";
      Param item = param_of<typename T::value_type>(key);
      p.type = item.type.empty() ? item.kind : item.type;
    } else {
      p.kind = "record";
      // A boolean is no record: the refusal names the record's type.
      auto probe = json::from_value<T>(json::Value(true));
      if (!probe) p.type = refused_type_name(probe.error());
    }
    return p;
  }
}

template <Inputs In, class... Ts>
Describe signature_of(const Key<Ts>&... keys) {
  return [keys...] { return Signature{In, {param_of<Ts>(keys.name)...}}; };
}

template <Inputs In, bool Continues, class Body, class... Ts>
Arm make_arm(Body body, Key<Ts>... keys) {
  return [body = std::move(body), keys...](App& app, Args& args, Reply reply) mutable {
    commands::AppState* state = nullptr;
    if constexpr (In == Inputs::state || In == Inputs::handle_state) {
      state = app.state();
      if (!state) return reply.reject_text(unmanaged_state(args.command()));
    }
    std::tuple<Ts...> values;
    std::string failure;
    if (!read_all(args, values, failure, std::index_sequence_for<Ts...>{}, keys...))
      return reply.reject_text(failure);
    if constexpr (Continues) {
      call_body<In>(body, app, state, values, reply);
    } else {
      using R = decltype(call_body<In>(body, app, state, values));
      if constexpr (std::is_void_v<R>) {
        call_body<In>(body, app, state, values);
        reply.ok("null");
      } else {
        reply.send(call_body<In>(body, app, state, values));
      }
    }
  };
}

}  // namespace detail

// An arm whose body returns its outcome.
template <Inputs In, class Body, class... Ts>
Command arm(Body body, Key<Ts>... keys) {
  return Command(detail::make_arm<In, false>(std::move(body), keys...), detail::signature_of<In>(keys...));
}

// An arm whose body answers later: it gets the Reply after its arguments and
// may hand it on (to a blocking worker's continuation, say).
template <Inputs In, class Body, class... Ts>
Command arm_later(Body body, Key<Ts>... keys) {
  return Command(detail::make_arm<In, true>(std::move(body), keys...), detail::signature_of<In>(keys...));
}

class Dispatcher final : public shell::CommandHandler {
 public:
  explicit Dispatcher(App& app) : app_(app) {}

  // Registers a command. A name outside 7 to 25 bytes, a name already taken
  // or a missing arm is refused (false) and kept as a fault: `check` then
  // fails, and start-up with it.
  bool add(std::string name, Mode mode, Command command);

  // Every registration fault so far, one per line; none when all were taken.
  Status check() const;

  // The bound commands by name: name, mode, inputs and arguments.
  json::Ordered contract() const;

  // True when the name is known: the call has then been answered (sync) or
  // handed to the task pool (async). False leaves the call untouched.
  bool invoke(shell::Call& call) override;

 private:
  struct Binding {
    Mode mode;
    std::shared_ptr<Arm> arm;
    Describe describe;  // empty for a bare arm
  };
  App& app_;
  std::map<std::string, Binding, std::less<>> bindings_;
  std::vector<std::string> faults_;
};

}  // namespace zuvod::dispatch
