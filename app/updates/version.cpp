/*
 * Parses semantic versions into numbers and identifier lists, and orders them. Parsing cuts the
 * text from the back: build metadata, then the pre-release, then the three numbers, each step
 * leaving a shorter rest for the next. Comparison goes the other way, from the major number down,
 * and stops at the first difference.
 */
#include "app/updates/version.h"

#include <algorithm>
#include <charconv>

namespace zuvod::updates {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Takes "0" but not "01" or an empty string; from_chars reports a value past 64 bits, which is
// refused instead of wrapping.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Dot-separated identifiers, none empty; pre-release numbers may not have
// leading zeros, build metadata may.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = s.find('.');
    const std::string_view one = s.substr(0, dot);
    if (one.empty() || !std::all_of(one.begin(), one.end(), is_ident_char)) return std::nullopt;
    // A digits-only pre-release identifier must also fit 64 bits, since number() fails on overflow
    // as well as on a leading zero.
    if (pre && all_digits(one) && !number(one)) return std::nullopt;
    out.emplace_back(one);
    if (dot == std::string_view::npos) return out;
    // A trailing dot leaves this empty, so the next round refuses "rc.".
    s.remove_prefix(dot + 1);
  }
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Digits-only identifiers compare as numbers (a longer run of digits is the
// larger number once leading zeros are gone) and come before the others,
// which compare as ASCII text.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  } else if (an != bn) {
    return an ? -1 : 1;
  }
  // Digit runs of equal length order the same as text and as numbers: 9 < 10 was settled by
  // length, 10 < 12 is settled here. No conversion is made, so build numbers too long for 64 bits
  // still compare.
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (const int c = compare_identifier(a[i], b[i]); c != 0) return c;
  // With a shared beginning the longer list is the larger: "rc" comes before "rc.1".
  return compare_numbers(a.size(), b.size());
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view rest = text;
  // The plus is looked for first because build metadata may hold a dash: "1.0.0+a-b" has no
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(rest.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(rest.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(rest.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  if (const int c = compare_numbers(a.major, b.major); c != 0) return c;
  if (const int c = compare_numbers(a.minor, b.minor); c != 0) return c;
  if (const int c = compare_numbers(a.patch, b.patch); c != 0) return c;
  // A release comes after its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (const int c = compare_lists(a.pre, b.pre); c != 0) return c;
  return compare_lists(a.build, b.build);
}

bool version_below(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  return va && vb && compare(*va, *vb) < 0;
}

}  // namespace zuvod::updates
