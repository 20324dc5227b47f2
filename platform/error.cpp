/*
 * Renders AppError for its different readers and makes the ids and timestamps of records.
 * display() puts the prefix of the error's kind before the payload, to_json() wraps that same text
 * as a JSON string, and debug() shows the kind's name with the raw payload escaped. In the db
 * part, now() formats through rfc3339() and new_id() draws from try_new_id(), so each format is
 * defined once.
 */
#include "platform/error.h"

#include <fmt/format.h>
#include <sys/random.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace zuvod {

std::string_view kind_name(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::Db: return "Db";
    case AppError::Kind::Json: return "Json";
    case AppError::Kind::NotFound: return "NotFound";
    case AppError::Kind::Invalid: return "Invalid";
    case AppError::Kind::Ai: return "Ai";
    case AppError::Kind::Keychain: return "Keychain";
    case AppError::Kind::Device: return "Device";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new kind is not handled.
  return "Unknown";
}

std::string AppError::display() const {
  switch (kind_) {
    case Kind::Db: return fmt::format("数据库错误：{}", payload_);
    case Kind::Json: return fmt::format("数据格式错误：{}", payload_);
    case Kind::NotFound: return fmt::format("找不到{}", payload_);
    case Kind::Invalid:
    case Kind::Ai: return payload_;
    case Kind::Keychain: return fmt::format("钥匙串错误：{}", payload_);
    case Kind::Device: return fmt::format("设备错误：{}", payload_);
  }
  return payload_;
}

std::string AppError::to_json() const {
  // A payload may carry bytes from outside (file names, device replies);
  // replace what is not UTF-8 rather than fail to report the error.
  return nlohmann::json(display()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string AppError::debug(bool pretty) const {
  if (pretty) return fmt::format("{}(\n    {},\n)", kind_name(kind_), quoted(payload_));
  return fmt::format("{}({})", kind_name(kind_), quoted(payload_));
}

}  // namespace zuvod

namespace zuvod::db {

std::string rfc3339(std::chrono::system_clock::time_point t) {
  // floor rounds towards the past even before 1970, where a plain cast would round up: half a
  // second before the epoch becomes 23:59:59 of the day before.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm {};
  gmtime_r(&tt, &tm);
  char buf[32];
  const size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

std::string now() { return rfc3339(std::chrono::system_clock::now()); }

Result<std::string> try_new_id() {
  std::array<unsigned char, 16> b{};
  if (getentropy(b.data(), b.size()) != 0)
    return err(fmt::format("could not retrieve random bytes for uuid: {}", std::strerror(errno)));
  // Sets the version digit to 4 and, on the next line, the top two bits of byte 8 to 10: ff
  // becomes 4f here and bf there.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before these bytes give groups of 8-4-4-4-12 digits: 32 digits and 4 hyphens fill
    // the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0f];
  }
  return out;
}

std::string new_id() {
  auto id = try_new_id();
  if (!id) {
    std::fprintf(stderr, "%s\n", id.error().c_str());
    std::abort();
  }
  return std::move(id).value();
}

}  // namespace zuvod::db
