/*
 * Forwards each keychain request to a table of C functions that a shared module supplies. An
 * operation first gets the table, which loads the module on first use, then copies its arguments
 * into terminated strings and calls through the table. A nonzero result becomes an AppError
 * carrying the module's text, and whatever the module allocated goes back to it on return.
 */
#include "app/platform/keychain.h"

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/platform/keychain_module.h"
#include "app/platform/loader.h"

namespace zuvod::keychain {

namespace {

// What loading the module gave: its table, or why there is none. Loaded once;
// a module that failed to load is not tried again in this process.
struct Loaded {
  const ZuvodKeychain* table = nullptr;
  std::string failure;
};

const Loaded& module() {
  // Initialising a local static is thread-safe: concurrent first callers wait for one load, then
  // share its result.
  static const Loaded loaded = [] {
    auto entry = loader::load_entry(ZUVOD_KEYCHAIN_MODULE_FILE, ZUVOD_KEYCHAIN_MODULE_DIR,
                                            ZUVOD_KEYCHAIN_ENTRY);
    if (!entry) return Loaded{nullptr, fmt::format("钥匙串模块无法加载：{}", entry.error())};
    auto* table = reinterpret_cast<ZuvodKeychainEntry>(*entry)();
    if (table == nullptr) return Loaded{nullptr, "钥匙串模块无法加载：模块没有给出操作表"};
    return Loaded{table, {}};
  }();
  return loaded;
}

AppResult<const ZuvodKeychain*> table() {
  const Loaded& loaded = module();
  // The stored text is reported again on each later call.
  if (!loaded.table) return err_of(AppError::keychain(loaded.failure));
  return loaded.table;
}

// A text the module allocated, handed back to it when done.
struct ModuleText {
  const ZuvodKeychain* owner;
  char* text = nullptr;
  // Must go through the module's own free_text, which accepts null, so unset texts need no check.
  // A copy of this struct would free the same text twice.
  ~ModuleText() { owner->free_text(text); }
};

AppError failure(const ModuleText& error) {
  return AppError::keychain(error.text ? error.text : "unknown keychain error");
}

}  // namespace

AppResult<std::optional<std::string>> read(std::string_view account) {
  const ZuvodKeychain* ops = TRY(table());
  // A string_view need not end in NUL, and the C calls need that.
  const std::string svc(service), acc(account);
  ModuleText secret{ops}, error{ops};
  if (ops->read(svc.c_str(), acc.c_str(), &secret.text, &error.text) != 0) return err_of(failure(error));
  // Null means no entry; an empty stored secret still comes back as a present, empty string.
  if (!secret.text) return std::optional<std::string>{};
  return std::optional<std::string>(secret.text);
}

AppStatus write(std::string_view account, std::string_view secret, std::string_view label) {
  const ZuvodKeychain* ops = TRY(table());
  const std::string svc(service), acc(account), value(secret), text(label);
  ModuleText error{ops};
  if (ops->write(svc.c_str(), acc.c_str(), value.c_str(), text.c_str(), &error.text) != 0)
    return err_of(failure(error));
  return {};
}

AppStatus remove(std::string_view account) {
  const ZuvodKeychain* ops = TRY(table());
  const std::string svc(service), acc(account);
  ModuleText error{ops};
  if (ops->remove(svc.c_str(), acc.c_str(), &error.text) != 0) return err_of(failure(error));
  return {};
}

}  // namespace zuvod::keychain
