// The keychain helper (zadid-ize-keychain): one keychain operation on
// libsecret per run, asked on standard input and answered on standard
// output in the keychain_wire framing. Built into the helper only; the
// program starts it through keychain.cpp.
#include "platform/keychain_module.h"

#include <libsecret/secret.h>
#include <unistd.h>

#include <cerrno>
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

std::string answer(const std::vector<std::string>& request) {
  // Both arms are views: a std::string arm would make the conditional a
  // temporary string, gone before the view is read.
  const std::string_view op = request.empty() ? std::string_view{} : std::string_view{request[0]};
  if (op == "read" && request.size() == 3) return read(request[1].c_str(), request[2].c_str());
  if (op == "write" && request.size() == 5)
    return write(request[1].c_str(), request[2].c_str(), request[3].c_str(), request[4].c_str());
  if (op == "remove" && request.size() == 3) return remove(request[1].c_str(), request[2].c_str());
  return wire::encode({"error", "钥匙串助手收到了无法理解的请求"});
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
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

}  // namespace

int main() {
  std::string request_text = read_all(STDIN_FILENO);
  const auto request = wire::decode(request_text);
  // The request may carry a secret: wiped as soon as it is parsed.
  explicit_bzero(request_text.data(), request_text.size());
  std::string reply = request ? answer(*request) : wire::encode({"error", "钥匙串助手收到了无法理解的请求"});
  const bool sent = write_all(STDOUT_FILENO, reply);
  explicit_bzero(reply.data(), reply.size());
  return sent ? 0 : 1;
}
