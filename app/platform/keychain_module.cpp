// The keychain module (zadid-ize-keychain.so): the three keychain
// operations on libsecret behind the C seam of keychain_module.h. Built
// into the module only; the program reaches it through keychain.cpp.
#include "app/platform/keychain_module.h"

#include <libsecret/secret.h>

namespace {

// Lookups, stores and removals share this schema, so they agree on the two attributes that
// identify an item. The flag makes matching go by attributes alone, leaving the schema name out.
// The null entry ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.tavro.mvp",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Takes ownership of the GError: its message is copied before it is freed, and the constant 1 lets
// callers return this call directly. A null error gives the fallback text.
int failed(GError* error, char** out) {
  *out = g_strdup(error && error->message ? error->message : "unknown keychain error");
  if (error) g_error_free(error);
  return 1;
}

int read(const char* service, const char* account, char** secret, char** error_text) {
  GError* error = nullptr;
  *secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service, "account", account, nullptr);
  // A null secret also means that nothing is stored, so only the error tells a failure from an
  // absent item.
  if (error) {
    // Clearing the pointer after freeing keeps the caller, which frees whatever it finds there,
    // from freeing it twice.
    secret_password_free(*secret);
    *secret = nullptr;
    return failed(error, error_text);
  }
  return 0;
}

int write(const char* service, const char* account, const char* secret, const char* label, char** error_text) {
  GError* error = nullptr;
  // The attributes are name and value pairs ended by a null. An item with the same pair is
  // replaced.
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label, secret, nullptr,
                                                     &error, "service", service, "account", account, nullptr);
  if (error || !stored) return failed(error, error_text);
  return 0;
}

int remove(const char* service, const char* account, char** error_text) {
  GError* error = nullptr;
  // The boolean result is false when nothing matched, so it is ignored and only the error counts.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service, "account", account, nullptr);
  if (error) return failed(error, error_text);
  return 0;
}

// Secrets and error texts alike: secret_password_free wipes before freeing.
void free_text(char* text) { secret_password_free(text); }

// Filled by position, so the order must follow the fields of ZuvodKeychain.
const ZuvodKeychain kKeychain = {read, write, remove, free_text};

}  // namespace

// C linkage keeps the name unmangled for the lookup by string, and default visibility keeps it
// exported.
extern "C" __attribute__((visibility("default"))) const ZuvodKeychain* zuvod_keychain_v1() { return &kKeychain; }
