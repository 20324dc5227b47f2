// Errors as values: a Result holds either a value or an error.
// Core operations use the default error type, a complete message text;
// the application uses its own error type (AppError).
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zuvod {

// Wraps an error so that Result's constructors can tell it from a value
// even when both have the same type (Result<std::string>).
template <class E>
struct Err {
  E error;
};

template <class E>
Err(E) -> Err<E>;

inline Err<std::string> err(std::string message) { return Err<std::string>{std::move(message)}; }

template <class E>
Err<std::decay_t<E>> err_of(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  template <class E2, std::enable_if_t<std::is_constructible_v<E, E2>, int> = 0>
  Result(Err<E2> e) : state_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT(implicit)

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class E2, std::enable_if_t<std::is_constructible_v<E, E2>, int> = 0>
  Result(Err<E2> e) : error_(E(std::move(e.error))) {}  // NOLINT(implicit)

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

namespace detail {
template <class T, class E>
T take_value(Result<T, E>&& r) {
  return std::move(r).value();
}
template <class E>
void take_value(Result<void, E>&&) {}
}  // namespace detail

}  // namespace zuvod

// The value of a Result, or an early return of its error from the enclosing
// function (whose error type must be constructible from it):
//   auto bean = TRY(beans::get_bean(db, id));
//   TRY(tx->commit());
// Built on a GNU statement expression (g++ and clang both take it).
#define TRY(...)                                                          \
  ({                                                                      \
    auto zuvod_try_result_ = (__VA_ARGS__);                               \
    if (!zuvod_try_result_) return ::zuvod::err_of(std::move(zuvod_try_result_).error()); \
    ::zuvod::detail::take_value(std::move(zuvod_try_result_));            \
  })
