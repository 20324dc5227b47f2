// The keychain helper: libsecret and the GLib stack under it (several
// megabytes, a D-Bus connection and threads that never leave) live in a
// small program of their own, zadid-ize-keychain, started for each read,
// write or removal (keychain.cpp), so the program itself never maps them.
// The helper is built from keychain_module.cpp alone (plus the shared
// keychain_wire) and speaks keychain_wire.h on its standard input and output.
#pragma once

// The helper's file name, looked for beside the program.
#define ZUVOD_KEYCHAIN_HELPER_FILE "zadid-ize-keychain"
