// The application's one error type, and the id and time texts every record
// of the store carries.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zuvod {

// Every store operation and every command that can fail returns this; the
// user sees only its display text.
class AppError {
 public:
  enum class Kind { Db, Json, NotFound, Invalid, Ai, Keychain, Device };

  static AppError db(std::string message) { return AppError(Kind::Db, std::move(message)); }
  static AppError json(std::string message) { return AppError(Kind::Json, std::move(message)); }
  static AppError not_found(std::string noun) { return AppError(Kind::NotFound, std::move(noun)); }
  static AppError invalid(std::string message) { return AppError(Kind::Invalid, std::move(message)); }
  static AppError ai(std::string message) { return AppError(Kind::Ai, std::move(message)); }
  static AppError keychain(std::string message) { return AppError(Kind::Keychain, std::move(message)); }
  static AppError device(std::string message) { return AppError(Kind::Device, std::move(message)); }

  Kind kind() const { return kind_; }
  // The message, noun or store error the error was made with.
  const std::string& payload() const { return payload_; }

  // "数据库错误：…", "找不到豆子", or the message itself for Invalid and Ai.
  std::string display() const;
  // The JSON form: a JSON string holding the display text.
  std::string to_json() const;
  // Diagnostics only: Kind("payload"), or the pretty form with the payload
  // on its own indented line followed by a comma.
  std::string debug(bool pretty = false) const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

std::string_view kind_name(AppError::Kind kind);

template <class T>
using AppResult = Result<T, AppError>;
using AppStatus = AppResult<void>;

// Return an error with `return err_of(AppError::db(...));` (core/result.h).

}  // namespace zuvod

namespace zuvod::db {

// Current UTC time as "YYYY-MM-DDTHH:MM:SSZ", fractions cut off. Texts of this
// form sort in time order; the store's ORDER BY and >= on created_at rely on it.
std::string now();
std::string rfc3339(std::chrono::system_clock::time_point t);

// A new random version-4 UUID, 36 lower-case characters. The random source
// failing is not recoverable for a caller that must write a record, so this
// aborts with "could not retrieve random bytes for uuid: …" (nothing has been
// written at that point). Use try_new_id where that failure can be reported.
std::string new_id();
Result<std::string> try_new_id();

}  // namespace zuvod::db
