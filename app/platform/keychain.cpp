#include "app/platform/keychain.h"

#include <libsecret/secret.h>

namespace zuvod::keychain {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.tavro.mvp",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

AppError failure(GError* error) {
  std::string text = error && error->message ? error->message : "unknown keychain error";
  if (error) g_error_free(error);
  return AppError::keychain(std::move(text));
}

}  // namespace

AppResult<std::optional<std::string>> read(std::string_view account) {
  const std::string svc(service), acc(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", svc.c_str(), "account",
                                              acc.c_str(), nullptr);
  if (error) return err_of(failure(error));
  if (!secret) return std::optional<std::string>{};
  std::string out(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(out));
}

AppStatus write(std::string_view account, std::string_view secret, std::string_view label) {
  const std::string svc(service), acc(account), value(secret), text(label);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, text.c_str(),
                                                     value.c_str(), nullptr, &error, "service", svc.c_str(),
                                                     "account", acc.c_str(), nullptr);
  if (error || !stored) return err_of(failure(error));
  return {};
}

AppStatus remove(std::string_view account) {
  const std::string svc(service), acc(account);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  if (error) return err_of(failure(error));
  return {};
}

}  // namespace zuvod::keychain
