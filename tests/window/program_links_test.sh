#!/bin/sh
# The program links none of the window's libraries; they come with the
# window module (checked too, so that the pattern is known to match).
# usage: program_links_test.sh PROGRAM MODULE
set -u
window_libraries='lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk|soup-3)'
program=$(ldd "$1") || { echo "ldd failed on $1"; exit 1; }
module=$(ldd "$2") || { echo "ldd failed on $2"; exit 1; }
if ! printf '%s\n' "$module" | grep -Eq "$window_libraries"; then
  echo "the window module links none of $window_libraries"
  exit 1
fi
if printf '%s\n' "$program" | grep -E "$window_libraries"; then
  echo "the program links the window libraries above"
  exit 1
fi
