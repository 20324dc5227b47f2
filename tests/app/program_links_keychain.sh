#!/bin/sh
# The program links none of the keychain's libraries; they come with the
# keychain helper (checked too, so that the pattern is known to match).
# usage: program_links_keychain.sh PROGRAM HELPER
set -u
keychain_libraries='lib(secret-1|glib-2\.0|gio-2\.0|gobject-2\.0)\.so'
program=$(ldd "$1") || { echo "ldd failed on $1"; exit 1; }
helper=$(ldd "$2") || { echo "ldd failed on $2"; exit 1; }
if ! printf '%s\n' "$helper" | grep -Eq "$keychain_libraries"; then
  echo "the keychain helper links none of $keychain_libraries"
  exit 1
fi
if printf '%s\n' "$program" | grep -E "$keychain_libraries"; then
  echo "the program links the keychain libraries above"
  exit 1
fi
