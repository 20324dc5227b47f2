// The seam between the program and its keychain module. libsecret and the
// GLib stack under it (several megabytes and a D-Bus connection with a
// thread of its own) live in a shared module loaded the first time a secret
// is read, written or removed, so a run that never touches the keychain
// never loads them. The seam is plain C: the entry point hands out a table
// of the three operations.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The module's file name, looked for beside the program and then in
// ZUVOD_KEYCHAIN_MODULE_DIR relative to it (the install layout).
#define ZUVOD_KEYCHAIN_MODULE_FILE "zadid-ize-keychain.so"
// The entry point's name carries the version of the table, so a module
// from another build of the seam is refused rather than misread.
#define ZUVOD_KEYCHAIN_ENTRY "zuvod_keychain_v1"

// Every operation returns 0 on success. On failure it returns nonzero and
// sets *error to the library's words (freed with free_text).
struct ZuvodKeychain {
  // *secret is the stored secret, or NULL when the account has none.
  int (*read)(const char* service, const char* account, char** secret, char** error);
  int (*write)(const char* service, const char* account, const char* secret, const char* label, char** error);
  // A missing secret is not a failure.
  int (*remove)(const char* service, const char* account, char** error);
  // Frees a secret (wiping it) or an error text; NULL is allowed.
  void (*free_text)(char* text);
};

typedef const struct ZuvodKeychain* (*ZuvodKeychainEntry)(void);

#ifdef __cplusplus
}
#endif
