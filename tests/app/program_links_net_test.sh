#!/bin/sh
# The program links no libcurl; it comes with the network module, loaded at
# the first request (checked too, so that the pattern is known to match).
# usage: program_links_net_test.sh PROGRAM MODULE
set -u
network_libraries='libcurl'
program=$(ldd "$1") || { echo "ldd failed on $1"; exit 1; }
module=$(ldd "$2") || { echo "ldd failed on $2"; exit 1; }
if ! printf '%s\n' "$module" | grep -Eq "$network_libraries"; then
  echo "the network module links no $network_libraries"
  exit 1
fi
if printf '%s\n' "$program" | grep -E "$network_libraries"; then
  echo "the program links $network_libraries"
  exit 1
fi
