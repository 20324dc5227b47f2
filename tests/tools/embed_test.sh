#!/usr/bin/env bash
# The asset embedder: what the program serves must be exactly the built
# page, byte for byte, in a table sorted by key, with the script hashes the
# security policy needs: the four roles in their order, then every part the
# page loads on demand, in key order.
#
#   embed_test.sh EMBED DUMP DIST CXX SOURCE_DIR
#
# EMBED is the embedder, DUMP the program that writes the compiled-in table
# (made from DIST) back out. Odd fixtures are embedded and compiled here.
set -uo pipefail

embed=$1 dump=$2 dist=$3 cxx=$4 src=$5
roles=(index event backend core)
script_args=(--script index --script event --script backend --script core --parts part-)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

hash_source() { printf "'sha256-%s'" "$(openssl dgst -sha256 -binary "$1" | base64 -w0)"; }

# Compares a dump (its listing and files under $out) with the folder it came from.
check_roundtrip() {
  local name=$1 folder=$2 listing=$3 out=$4

  local want got
  want=$(cd "$folder" && find . -type f | sed 's|^\.||' | LC_ALL=C sort)
  got=$(sed -n 's/^file //p' "$listing")
  if [ "$want" == "$got" ]; then pass; else
    fail "$name: table keys are not the folder's files in byte order"
    diff <(echo "$want") <(echo "$got") | head -20
  fi

  local bad=0 key
  while IFS= read -r key; do
    [ -n "$key" ] || continue
    cmp -s "$folder$key" "$out$key" || { fail "$name: $key does not decompress to the file"; bad=1; }
  done <<<"$want"
  [ $bad -eq 0 ] && pass

  local expected="" role matches
  for role in "${roles[@]}"; do
    matches=("$folder"/assets/"$role"-*.js)
    if [ ${#matches[@]} -ne 1 ] || [ ! -f "${matches[0]}" ]; then
      fail "$name: expected one assets/$role-*.js, found ${#matches[@]}"
      continue
    fi
    expected+="hash $(hash_source "${matches[0]}")"$'\n'
  done
  local part
  while IFS= read -r part; do
    [ -n "$part" ] && expected+="hash $(hash_source "$folder$part")"$'\n'
  done < <(cd "$folder" && find ./assets -maxdepth 1 -type f -name 'part-*.js' | sed 's|^\.||' | LC_ALL=C sort)
  got=$(grep '^hash ' "$listing")
  if [ "${expected%$'\n'}" == "$got" ]; then pass; else
    fail "$name: script hashes differ"
    echo "want:"; echo "$expected"; echo "got:"; echo "$got"
  fi
}

# ---- the real page, as compiled into zuvod_assets ----
mkdir -p "$tmp/real"
if "$dump" "$tmp/real" >"$tmp/real.list"; then
  check_roundtrip "built page" "$dist" "$tmp/real.list" "$tmp/real"
else
  fail "built page: the table does not decompress"
fi

# What the first page loads, the main script and the page's own script
# (part-boot) as served (stored Brotli), stays within its budget: what the
# page needs only later belongs in a part loaded on demand.
main_budget=350000
main_stored=$(awk '$1 == "stored" && $2 ~ /^\/assets\/(index|part-boot)-.*\.js$/ { sum += $3; n++ } END { if (n == 2) print sum }' "$tmp/real.list")
if [ -n "$main_stored" ] && [ "$main_stored" -le $main_budget ]; then pass; else
  fail "built page: the main script and the page's own are ${main_stored:-missing} bytes stored, over $main_budget"
fi
echo "main script: ${main_stored:-?} bytes stored (budget $main_budget)"

# The page document names the files the table holds, and has nothing inline
# that the policy would have to allow.
doc="$dist/index.html"
if [ "$(find "$dist" -name '*.js' ! -name 'part-*' | wc -l)" -eq 4 ]; then pass; else fail "built page: not exactly four role scripts"; fi
if [ "$(find "$dist" -name 'part-*.js' | wc -l)" -gt 0 ]; then pass; else fail "built page: no page is loaded on demand"; fi
main_js=$(cd "$dist" && ls assets/index-*.js 2>/dev/null)
css=$(cd "$dist" && ls assets/*.css 2>/dev/null)
if grep -q "<script type=\"module\" crossorigin src=\"/$main_js\"></script>" "$doc" &&
  grep -q "<link rel=\"stylesheet\" crossorigin href=\"/$css\">" "$doc" &&
  grep -q '<div id="root"></div>' "$doc"; then pass; else
  fail "built page: index.html does not load $main_js and $css into #root"
fi
if grep -Eq '<script(>| [^>]*>[^<])|<style|style=' "$doc"; then fail "built page: index.html has inline script or style"; else pass; fi
# The shell's call and event modules are fetched beside the main bundle, not
# after it; the preview back end is never fetched inside the shell.
for role in core event; do
  module=$(cd "$dist" && ls assets/"$role"-*.js 2>/dev/null)
  if grep -q "<link rel=\"modulepreload\" crossorigin href=\"/$module\">" "$doc"; then pass; else
    fail "built page: index.html does not preload $module"
  fi
done
if grep -q 'rel="modulepreload"[^>]*backend-' "$doc"; then fail "built page: index.html preloads the preview back end"; else pass; fi
# Browsers keep the assets folder's files without asking again: each name must
# change with its content.
unhashed=$(cd "$dist" && find assets -type f | grep -Ev '^assets/[^/]+-[A-Za-z0-9_-]{8}\.[a-z0-9]+$')
if [ -z "$unhashed" ]; then pass; else fail "built page: assets without a content hash in the name: $unhashed"; fi

# ---- odd files: empty, binary, nested, names that need escaping or that sort
# differently by path component than by byte ----
fix="$tmp/fixture"
mkdir -p "$fix/assets" "$fix/a/b"
printf '<!doctype html><div id="root"></div>' >"$fix/index.html"
for role in "${roles[@]}"; do printf 'export const %s = "%s?\\"";\n' "$role" "$role" >"$fix/assets/$role-X1.js"; done
: >"$fix/empty.txt"
head -c 300000 /dev/urandom >"$fix/noise.bin"
printf 'x' >"$fix/assets.txt"
printf 'Z' >"$fix/Z.txt"
printf '<svg/>' >"$fix/a/b/c.svg"
printf 'q' >"$fix/we\"ird\\name?.txt"
printf 'export const b = 2;\n' >"$fix/assets/part-b-X1.js"
printf 'export const a = 1;\n' >"$fix/assets/part-a-X1.js"

if "$embed" --dist "$fix" --out "$tmp/fixture.cpp" "${script_args[@]}" &&
  "$cxx" -std=c++20 -Wall -Wextra -Werror -I"$src" -o "$tmp/fixture_dump" \
    "$tmp/fixture.cpp" "$src/tests/tools/embed_dump.cpp" -lbrotlidec; then
  mkdir -p "$tmp/fixture.out"
  if "$tmp/fixture_dump" "$tmp/fixture.out" >"$tmp/fixture.list"; then
    check_roundtrip "fixture" "$fix" "$tmp/fixture.list" "$tmp/fixture.out"
  else
    fail "fixture: the table does not decompress"
  fi
else
  fail "fixture: could not embed and compile"
fi

# ---- builds the page could not run: refused, and nothing written ----
refused() {
  local name=$1 setup=$2
  local case_dir="$tmp/case-$name"
  cp -r "$fix" "$case_dir"
  (cd "$case_dir" && eval "$setup")
  if "$embed" --dist "$case_dir" --out "$tmp/$name.cpp" "${script_args[@]}" 2>"$tmp/$name.err"; then
    fail "$name: accepted"
  elif [ -e "$tmp/$name.cpp" ]; then
    fail "$name: refused but wrote its output"
  elif ! [ -s "$tmp/$name.err" ]; then
    fail "$name: refused without saying why"
  else
    pass
  fi
}
refused missing-role 'rm assets/core-X1.js'
refused two-files-for-a-role 'cp assets/index-X1.js assets/index-X2.js'
refused script-without-role 'printf 1 >assets/vendor-X1.js'
refused script-outside-assets 'mv assets/backend-X1.js backend-X1.js'
refused part-outside-assets 'mkdir -p assets/deep && mv assets/part-a-X1.js assets/deep/part-a-X1.js'
refused no-folder 'cd .. && rm -rf "'"$tmp/case-no-folder"'"'

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
