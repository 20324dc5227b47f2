// The one strict JSON layer every record type reads and writes through.
//
// Reading: unknown keys are ignored; a key given twice in one object fails
// with "duplicate field `x`"; a missing required key fails with
// "missing field `x`"; enumerations are read from their snake_case name or
// from an object whose one key is that name with null as its value; a record
// may also be given as an array of its values in field order; text after the
// value fails the read.
// Writing: record keys in field order (ordered JSON) or in byte order (plain
// JSON value); non-finite numbers come out as null.
//
// A type opts in by declaring a Codec (ZUVOD_JSON_CODEC in its header) and
// defining it in its .cpp from a field list (Record<T> + ZUVOD_JSON_RECORD),
// or by specialising EnumNames for an enumeration.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/result.h"

namespace zuvod::json {

using Value = nlohmann::json;            // run-time maps, stored generic values (keys in byte order)
using Ordered = nlohmann::ordered_json;  // records as written (keys in field order)

// Thrown inside this layer only; the public entry points turn it into a Result.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(std::string message);

// Keys that occurred more than once, per object of a parsed document,
// keyed by the object's storage (stable across moves of the document).
using DuplicateIndex = std::unordered_map<const void*, std::vector<std::string>>;

struct Document {
  Value value;
  DuplicateIndex duplicates;
  std::vector<Value> replaced;  // earlier values of repeated keys

  Document() = default;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
};

// How deep arrays and objects may nest in any text we read. Our deepest
// forms (a roast record with its samples and calibration, a content pack)
// stay under ten levels; the room above that is for values the page keeps
// as they are (cupping notes, settings). Values are written back out
// recursively, so an unbounded depth would let one body exhaust a stack.
inline constexpr std::size_t kMaxDepth = 64;

// Parses one JSON value; a syntax error, a non-finite number, nesting
// deeper than kMaxDepth or trailing text other than blanks fails. Duplicate
// keys are remembered (the later value is kept) so that record readers can
// refuse them.
Result<Document> parse(std::string_view text);

// parse's refusal of the text, or nothing, without building the value: the
// memory stays that of the longest string in it, however long the text.
Status validate(std::string_view text);

// True when arrays and objects in the text nest deeper than kMaxDepth.
bool too_deep(std::string_view text);

// A JSON text this layer has checked as parse() would (json_check.h). It
// is written out as it stands, so a stored value can go on to a reply
// without being decoded and written again.
struct Text {
  std::string text;

  bool operator==(const Text&) const = default;
};

class Reader {
 public:
  Reader() = default;
  explicit Reader(const DuplicateIndex* dups) : dups_(dups) {}
  // Keys given twice in this object, in the order they were met; null when none.
  const std::vector<std::string>* duplicates(const Value& object) const;

 private:
  const DuplicateIndex* dups_ = nullptr;
};

// "null", "string \"x\"", "integer `3`", ... for invalid-type messages.
std::string describe(const Value& v);
[[noreturn]] void invalid_type(const Value& v, std::string_view expected);

// ---- codecs -------------------------------------------------------------

template <class T, class = void>
struct Codec;  // read(const Value&, T&, const Reader&), write(const T&, Value&), write(const T&, Ordered&)

template <class E>
struct EnumNames;  // static constexpr std::string_view type; static constexpr std::array names;

template <class E, class = void>
struct is_named_enum : std::false_type {};
template <class E>
struct is_named_enum<E, std::void_t<decltype(EnumNames<E>::names)>> : std::true_type {};

template <class E>
std::string_view enum_name(E e) {
  return EnumNames<E>::names[static_cast<std::size_t>(e)];
}

template <class E>
std::optional<E> enum_from_name(std::string_view name) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

std::string expected_one_of(const std::string_view* names, std::size_t count);
[[noreturn]] void unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
// The name of an enumeration value: a string, or an object {"name": null}.
std::string_view variant_name(const Value& v, std::string_view type);

template <class T>
void read_into(const Value& v, T& out, const Reader& r) {
  Codec<T>::read(v, out, r);
}
template <class T, class J>
void write_into(const T& value, J& out) {
  Codec<T>::write(value, out);
}

template <>
struct Codec<double> {
  static void read(const Value& v, double& out, const Reader&) {
    if (!v.is_number()) invalid_type(v, "f64");
    out = v.get<double>();
  }
  template <class J>
  static void write(double d, J& out) {
    out = std::isfinite(d) ? J(d) : J(nullptr);
  }
};

template <>
struct Codec<bool> {
  static void read(const Value& v, bool& out, const Reader&) {
    if (!v.is_boolean()) invalid_type(v, "a boolean");
    out = v.get<bool>();
  }
  template <class J>
  static void write(bool b, J& out) {
    out = b;
  }
};

template <>
struct Codec<std::string> {
  static void read(const Value& v, std::string& out, const Reader&) {
    if (!v.is_string()) invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
  }
  template <class J>
  static void write(const std::string& s, J& out) {
    out = s;
  }
};

void read_integer(const Value& v, std::int64_t& out, std::int64_t lo, std::int64_t hi, std::string_view name);

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && (sizeof(I) <= 8) &&
                                 (std::is_signed_v<I> || sizeof(I) < 8)>> {
  static void read(const Value& v, I& out, const Reader&) {
    std::int64_t x = 0;
    read_integer(v, x, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                 static_cast<std::int64_t>(std::numeric_limits<I>::max()),
                 integer_name());
    out = static_cast<I>(x);
  }
  template <class J>
  static void write(I i, J& out) {
    out = i;
  }

 private:
  static constexpr std::string_view integer_name() {
    constexpr std::array<std::string_view, 4> sig{"i8", "i16", "i32", "i64"};
    constexpr std::array<std::string_view, 4> uns{"u8", "u16", "u32", "u64"};
    constexpr std::size_t at = sizeof(I) == 1 ? 0 : sizeof(I) == 2 ? 1 : sizeof(I) == 4 ? 2 : 3;
    return std::is_signed_v<I> ? sig[at] : uns[at];
  }
};

template <>
struct Codec<std::uint64_t> {
  static void read(const Value& v, std::uint64_t& out, const Reader&) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) invalid_type(v, "u64");
    out = v.get<std::uint64_t>();
  }
  template <class J>
  static void write(std::uint64_t i, J& out) {
    out = i;
  }
};

// A dynamic value passes through unchanged.
template <>
struct Codec<Value> {
  static void read(const Value& v, Value& out, const Reader&) { out = v; }
  static void write(const Value& v, Value& out) { out = v; }
  static void write(const Value& v, Ordered& out) { out = Ordered::parse(v.dump()); }
};

// Inside a value being built, a checked text becomes the value it holds.
template <>
struct Codec<Text> {
  static void read(const Value& v, Text& out, const Reader&);
  static void write(const Text& t, Value& out);
  static void write(const Text& t, Ordered& out);
  static void write_text(const Text& t, std::string& out) { out += t.text; }
};

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E> && is_named_enum<E>::value>> {
  static void read(const Value& v, E& out, const Reader&) {
    std::string_view name = variant_name(v, EnumNames<E>::type);
    if (auto e = enum_from_name<E>(name)) {
      out = *e;
      return;
    }
    unknown_variant(name, EnumNames<E>::names.data(), EnumNames<E>::names.size());
  }
  template <class J>
  static void write(E e, J& out) {
    out = std::string(enum_name(e));
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void read(const Value& v, std::optional<T>& out, const Reader& r) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    T inner{};
    read_into(v, inner, r);
    out = std::move(inner);
  }
  template <class J>
  static void write(const std::optional<T>& o, J& out) {
    if (o)
      write_into(*o, out);
    else
      out = nullptr;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void read(const Value& v, std::vector<T>& out, const Reader& r) {
    if (!v.is_array()) invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v) {
      T x{};
      read_into(item, x, r);
      out.push_back(std::move(x));
    }
  }
  template <class J>
  static void write(const std::vector<T>& xs, J& out) {
    out = J::array();
    for (const auto& x : xs) {
      J item;
      write_into(x, item);
      out.push_back(std::move(item));
    }
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static void read(const Value& v, std::array<T, N>& out, const Reader& r) {
    if (!v.is_array()) invalid_type(v, "a tuple of size " + std::to_string(N));
    if (v.size() != N)
      fail("invalid length " + std::to_string(v.size()) + ", expected a tuple of size " + std::to_string(N));
    for (std::size_t i = 0; i < N; ++i) read_into(v[i], out[i], r);
  }
  template <class J>
  static void write(const std::array<T, N>& xs, J& out) {
    out = J::array();
    for (const auto& x : xs) {
      J item;
      write_into(x, item);
      out.push_back(std::move(item));
    }
  }
};

// Maps with text keys or enumeration keys (named by EnumNames; written in
// enumeration order). A key given twice keeps the later value.
template <class K, class V>
struct Codec<std::map<K, V>> {
  static void read(const Value& v, std::map<K, V>& out, const Reader& r) {
    if (!v.is_object()) invalid_type(v, "a map");
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) {
      V x{};
      read_into(it.value(), x, r);
      out[key_from(it.key())] = std::move(x);
    }
  }
  template <class J>
  static void write(const std::map<K, V>& m, J& out) {
    out = J::object();
    for (const auto& [k, x] : m) {
      J item;
      write_into(x, item);
      out[std::string(key_name(k))] = std::move(item);
    }
  }

 private:
  static K key_from(const std::string& s) {
    if constexpr (std::is_same_v<K, std::string>) {
      return s;
    } else {
      if (auto e = enum_from_name<K>(s)) return *e;
      unknown_variant(s, EnumNames<K>::names.data(), EnumNames<K>::names.size());
    }
  }
  static std::string_view key_name(const K& k) {
    if constexpr (std::is_same_v<K, std::string>)
      return k;
    else
      return enum_name(k);
  }
};

// ---- records --------------------------------------------------------------

// How a field may be left out when read.
enum class Need {
  Required,  // must be present (object) and have its place (array)
  Optional,  // an optional member: may be missing or null in an object, needs its place in an array
  Default,   // may be missing in both forms and then keeps the record's default
};

// How a field is written.
enum class Emit {
  Always,      // an absent optional value is written as null
  OmitAbsent,  // an absent optional value is left out
  OmitEmpty,   // an empty container is left out
};

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Need need;
  Emit emit;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, Need need = Need::Required, Emit emit = Emit::Always) {
  return Field<T, M>{key, member, need, emit};
}

// Specialise in the type's .cpp:
//   template <> struct Record<Sample> {
//     static constexpr std::string_view name = "Sample";
//     static constexpr auto fields = std::make_tuple(field("t", &Sample::t), ...);
//   };
template <class T>
struct Record;

namespace detail {

template <class M>
constexpr bool is_optional = false;
template <class M>
constexpr bool is_optional<std::optional<M>> = true;

template <class M>
bool omitted(const M& value, Emit emit) {
  if constexpr (is_optional<M>) {
    if (emit == Emit::OmitAbsent && !value.has_value()) return true;
  }
  if constexpr (requires { value.empty(); }) {
    if (emit == Emit::OmitEmpty && value.empty()) return true;
  }
  return false;
}

[[noreturn]] void missing_field(std::string_view key);
[[noreturn]] void duplicate_field(std::string_view key);
[[noreturn]] void invalid_length(std::size_t got, std::string_view record, std::size_t fields);

}  // namespace detail

template <class T>
void read_record(const Value& v, T& out, const Reader& r) {
  constexpr auto& fields = Record<T>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  if (v.is_object()) {
    if (const auto* dups = r.duplicates(v)) {
      for (const auto& key : *dups) {
        bool known = false;
        std::apply([&](const auto&... f) { ((known = known || f.key == key), ...); }, fields);
        if (known) detail::duplicate_field(key);
      }
    }
    auto one = [&](const auto& f) {
      auto it = v.find(f.key);
      if (it == v.end()) {
        if (f.need == Need::Required) detail::missing_field(f.key);
        if constexpr (detail::is_optional<std::remove_cvref_t<decltype(out.*(f.member))>>) {
          if (f.need == Need::Optional) (out.*(f.member)).reset();
        }
        return;
      }
      read_into(*it, out.*(f.member), r);
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, fields);
  } else if (v.is_array()) {
    if (v.size() > count) detail::invalid_length(v.size(), Record<T>::name, count);
    std::size_t i = 0;
    auto one = [&](const auto& f) {
      if (i < v.size()) {
        read_into(v[i], out.*(f.member), r);
      } else if (f.need != Need::Default) {
        detail::invalid_length(v.size(), Record<T>::name, count);
      }
      ++i;
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, fields);
  } else {
    invalid_type(v, std::string("struct ") + std::string(Record<T>::name));
  }
}

template <class T, class J>
void write_record(const T& value, J& out) {
  out = J::object();
  auto one = [&](const auto& f) {
    const auto& member = value.*(f.member);
    if (detail::omitted(member, f.emit)) return;
    J item;
    write_into(member, item);
    out[std::string(f.key)] = std::move(item);
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, Record<T>::fields);
}

// ---- entry points -------------------------------------------------------------

template <class T>
Result<T> from_value(const Value& v, const Reader& r = Reader{}) {
  try {
    T out{};
    read_into(v, out, r);
    return out;
  } catch (const ReadError& e) {
    return err(e.what());
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
}

template <class T>
Result<T> from_text(std::string_view text) {
  auto doc = TRY(parse(text));
  return from_value<T>(doc.value, Reader{&doc.duplicates});
}

template <class T>
Ordered to_ordered(const T& value) {
  Ordered out;
  write_into(value, out);
  return out;
}

template <class T>
Value to_value(const T& value) {
  Value out;
  write_into(value, out);
  return out;
}

// ---- writing text directly ----------------------------------------------
//
// A type whose codec has write_text (Text, and records declared with
// ZUVOD_JSON_TEXT_CODEC) is appended without building a value first; any
// other type is written through to_ordered. Both give the same text.

template <class T>
concept writes_text = requires(const T& value, std::string& out) { Codec<T>::write_text(value, out); };

template <class T>
void append_text(const T& value, std::string& out);

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// The scalars as nlohmann writes them: a text that needs escaping or is
// not valid UTF-8 goes through nlohmann itself.
void append_string(std::string_view text, std::string& out);
void append_double(double d, std::string& out);
void append_integer(std::int64_t i, std::string& out);
void append_unsigned(std::uint64_t u, std::string& out);

template <class T>
void append_text(const T& value, std::string& out) {
  if constexpr (writes_text<T>) {
    Codec<T>::write_text(value, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, double>) {
    append_double(value, out);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    append_integer(value, out);
  } else if constexpr (std::is_integral_v<T>) {
    append_unsigned(value, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_string(value, out);
  } else if constexpr (std::is_enum_v<T> && is_named_enum<T>::value) {
    append_string(enum_name(value), out);
  } else if constexpr (std::is_same_v<T, std::map<std::string, double>>) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : value) {
      if (!first) out += ',';
      first = false;
      append_string(k, out);
      out += ':';
      append_double(v, out);
    }
    out += '}';
  } else if constexpr (detail::is_optional<T>) {
    if (value)
      append_text(*value, out);
    else
      out += "null";
  } else if constexpr (detail::is_vector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      append_text(value[i], out);
    }
    out += ']';
  } else {
    out += to_ordered(value).dump();
  }
}

template <class T>
void write_record_text(const T& value, std::string& out) {
  out += '{';
  bool first = true;
  auto one = [&](const auto& f) {
    const auto& member = value.*(f.member);
    if (detail::omitted(member, f.emit)) return;
    if (!first) out += ',';
    first = false;
    // Field keys are plain snake_case words: nothing to escape.
    out += '"';
    out += f.key;
    out += "\":";
    append_text(member, out);
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, Record<T>::fields);
  out += '}';
}

// Compact text with keys in field order.
template <class T>
std::string to_text(const T& value) {
  std::string out;
  append_text(value, out);
  return out;
}

// Compact text of a dynamic value (keys in byte order, non-finite as null).
std::string dump(const Value& v);

}  // namespace zuvod::json

// Declares the codec of a record type; define it in the .cpp with ZUVOD_JSON_RECORD.
#define ZUVOD_JSON_CODEC(T)                                                        \
  template <>                                                                      \
  struct zuvod::json::Codec<T> {                                                   \
    static void read(const ::zuvod::json::Value& v, T& out, const ::zuvod::json::Reader& r); \
    static void write(const T& value, ::zuvod::json::Value& out);                  \
    static void write(const T& value, ::zuvod::json::Ordered& out);                \
  }

// A record codec that also writes text directly (for records that carry a
// Text); define it with ZUVOD_JSON_TEXT_RECORD.
#define ZUVOD_JSON_TEXT_CODEC(T)                                                   \
  template <>                                                                      \
  struct zuvod::json::Codec<T> {                                                   \
    static void read(const ::zuvod::json::Value& v, T& out, const ::zuvod::json::Reader& r); \
    static void write(const T& value, ::zuvod::json::Value& out);                  \
    static void write(const T& value, ::zuvod::json::Ordered& out);                \
    static void write_text(const T& value, std::string& out);                      \
  }

#define ZUVOD_JSON_TEXT_RECORD(T)                                        \
  ZUVOD_JSON_RECORD(T)                                                   \
  void zuvod::json::Codec<T>::write_text(const T& value, std::string& out) { \
    ::zuvod::json::write_record_text(value, out);                        \
  }

#define ZUVOD_JSON_RECORD(T)                                                                         \
  void zuvod::json::Codec<T>::read(const ::zuvod::json::Value& v, T& out, const ::zuvod::json::Reader& r) { \
    ::zuvod::json::read_record(v, out, r);                                                           \
  }                                                                                                  \
  void zuvod::json::Codec<T>::write(const T& value, ::zuvod::json::Value& out) {                    \
    ::zuvod::json::write_record(value, out);                                                         \
  }                                                                                                  \
  void zuvod::json::Codec<T>::write(const T& value, ::zuvod::json::Ordered& out) {                  \
    ::zuvod::json::write_record(value, out);                                                         \
  }
