// The keychain helper (zadid-ize-keychain): one keychain operation on
// libsecret per run, asked on standard input and answered on standard
// output in the keychain_wire framing. Built into the helper only; the
// program starts it through keychain.cpp. It reads no more of its input
// than the longest request the program sends (keychain_wire.h).
#include "platform/keychain_module.h"

#include <libsecret/secret.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keychain_wire.h"

namespace {

namespace wire = zuvod::keychain::wire;

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.tavro.mvp",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

std::string failed(GError* error) {
  const std::string words = wire::encode({"error", error && error->message ? error->message : "unknown keychain error"});
  if (error) g_error_free(error);
  return words;
}

std::string read(const char* service, const char* account) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service, "account", account, nullptr);
  if (error) {
    secret_password_free(secret);
    return failed(error);
  }
  if (!secret) return wire::encode({"none"});
  std::string answer = wire::encode({"ok", secret});
  secret_password_free(secret);  // wipes before freeing
  return answer;
}

std::string write(const char* service, const char* account, const char* secret, const char* label) {
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label, secret, nullptr,
                                                     &error, "service", service, "account", account, nullptr);
  if (error || !stored) return failed(error);
  return wire::encode({"ok"});
}

// A missing secret is not a failure.
std::string remove(const char* service, const char* account) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", service, "account", account, nullptr);
  if (error) return failed(error);
  return wire::encode({"ok"});
}

constexpr std::string_view kNotUnderstood = "钥匙串助手收到了无法理解的请求";

// libsecret takes every field as a C string of UTF-8: a NUL would cut a
// name or secret short without a word, and a name that is not UTF-8 would
// be looked up as nothing. Such a field is refused, never passed on.
bool plain_text(const std::string& field) { return g_utf8_validate_len(field.data(), field.size(), nullptr); }

std::string answer(const std::vector<std::string>& request) {
  for (const std::string& field : request)
    if (!plain_text(field)) return wire::encode({"error", "钥匙串助手收到的请求含有空字符或不是 UTF-8 的文字"});
  // Both arms are views: a std::string arm would make the conditional a
  // temporary string, gone before the view is read.
  const std::string_view op = request.empty() ? std::string_view{} : std::string_view{request[0]};
  if (op == "read" && request.size() == 3) return read(request[1].c_str(), request[2].c_str());
  if (op == "write" && request.size() == 5)
    return write(request[1].c_str(), request[2].c_str(), request[3].c_str(), request[4].c_str());
  if (op == "remove" && request.size() == 3) return remove(request[1].c_str(), request[2].c_str());
  return wire::encode({"error", kNotUnderstood});
}

// Standard input up to `cap` bytes; nothing when there is more, of which
// no more than one byte past the cap has been read. One buffer, reserved at
// once (only the pages written are ever backed), so the request's secret
// is never left behind in a smaller buffer freed as it grew.
std::optional<std::string> read_at_most(int fd, std::size_t cap) {
  std::string text;
  text.reserve(cap + 1);
  char buffer[4096];
  for (;;) {
    const std::size_t room = cap + 1 - text.size();
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > cap) {
      explicit_bzero(text.data(), text.size());
      return std::nullopt;
    }
    if (got == 0 || (got < 0 && errno != EINTR)) return text;
  }
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

std::string too_long() {
  return wire::encode({"error", "钥匙串助手收到的请求超过 " + std::to_string(wire::kLongestRequest >> 20) +
                                    " MiB，没有读完"});
}

}  // namespace

int main() {
  auto request_text = read_at_most(STDIN_FILENO, wire::kLongestRequest);
  if (!request_text) return write_all(STDOUT_FILENO, too_long()) ? 0 : 1;
  const auto request = wire::decode(*request_text);
  // The request may carry a secret: wiped as soon as it is parsed.
  explicit_bzero(request_text->data(), request_text->size());
  std::string reply = request ? answer(*request) : wire::encode({"error", kNotUnderstood});
  const bool sent = write_all(STDOUT_FILENO, reply);
  explicit_bzero(reply.data(), reply.size());
  return sent ? 0 : 1;
}
