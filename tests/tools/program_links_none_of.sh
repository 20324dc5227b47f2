#!/bin/sh
# The program links none of a part's libraries: they come with the part
# (a module or helper beside the program), which is checked too, so that
# the pattern is known to match.
# usage: program_links_none_of.sh PROGRAM PART 'LIBRARY-PATTERN'
set -u
libraries=$3
program=$(ldd "$1") || { echo "ldd failed on $1"; exit 1; }
part=$(ldd "$2") || { echo "ldd failed on $2"; exit 1; }
if ! printf '%s\n' "$part" | grep -Eq "$libraries"; then
  echo "$2 links none of $libraries"
  exit 1
fi
if printf '%s\n' "$program" | grep -E "$libraries"; then
  echo "the program links the libraries above, which belong to $2"
  exit 1
fi
