#include "core/json.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include "core/json_follow.h"
#include "core/json_sax.h"

namespace zuvod::json {

void fail(std::string message) { throw ReadError(std::move(message)); }

namespace {

// Builds the document like nlohmann's DOM parser, but remembers keys that
// occur twice in one object instead of silently keeping one of them.
class StrictBuilder : public SaxTypes {
 public:

  explicit StrictBuilder(Document& doc) : doc_(doc) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(number_integer_t i) { return put(Value(i)); }
  bool number_unsigned(number_unsigned_t u) { return put(Value(u)); }
  bool number_float(number_float_t f, const string_t&) {
    if (!std::isfinite(f)) {
      error_ = "number out of range";
      return false;
    }
    return put(Value(f));
  }
  bool string(string_t& s) { return put(Value(std::move(s))); }
  bool binary(binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) {
    Value* v = put_container(Value::object());
    frames_.push_back(Frame{v, {}, {}});
    return true;
  }
  bool key(string_t& k) {
    Frame& f = frames_.back();
    if (!f.keys.insert(k).second) {
      auto& dups = doc_.duplicates[storage(*f.value)];
      if (std::find(dups.begin(), dups.end(), k) == dups.end()) dups.push_back(k);
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Value* v = put_container(Value::array());
    frames_.push_back(Frame{v, {}, {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

  static const void* storage(const Value& v) {
    if (v.is_object()) return &v.get_ref<const Value::object_t&>();
    return &v;
  }

 private:
  struct Frame {
    Value* value;
    std::unordered_set<std::string> keys;
    std::string key;
  };

  // Places a scalar; returns true to go on parsing.
  bool put(Value v) {
    put_container(std::move(v));
    return true;
  }

  Value* put_container(Value v) {
    if (frames_.empty()) {
      doc_.value = std::move(v);
      return &doc_.value;
    }
    Frame& f = frames_.back();
    if (f.value->is_array()) {
      f.value->push_back(std::move(v));
      return &f.value->back();
    }
    // A repeated key keeps the later value, as a map does.
    Value& slot = (*f.value)[f.key];
    // Keep a replaced value alive so that no later object can reuse its
    // storage address and inherit its duplicate keys.
    if (!slot.is_null()) doc_.replaced.push_back(std::move(slot));
    slot = std::move(v);
    return &slot;
  }

  Document& doc_;
  std::vector<Frame> frames_;
  std::string error_;
};

// Follows the text as StrictBuilder does, refusing what it refuses, and
// keeps nothing.
class Follower : public SaxTypes {
 public:

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t f, const string_t&) {
    if (std::isfinite(f)) return true;
    error_ = "number out of range";
    return false;
  }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

// Hands what it reads to a Follow, refusing what Follower refuses.
class Forwarder : public SaxTypes {
 public:
  explicit Forwarder(Follow& follow) : follow_(follow) {}

  bool null() { return answer(follow_.scalar(Follow::Scalar::null, {})); }
  bool boolean(bool) { return answer(follow_.scalar(Follow::Scalar::boolean, {})); }
  bool number_integer(number_integer_t) { return answer(follow_.scalar(Follow::Scalar::number, {})); }
  bool number_unsigned(number_unsigned_t) { return answer(follow_.scalar(Follow::Scalar::number, {})); }
  bool number_float(number_float_t f, const string_t& s) {
    return follower_.number_float(f, s) ? answer(follow_.scalar(Follow::Scalar::number, {})) : false;
  }
  bool string(string_t& s) { return answer(follow_.scalar(Follow::Scalar::string, s)); }
  bool binary(binary_t& b) { return follower_.binary(b); }
  bool start_object(std::size_t) { return answer(follow_.open(true)); }
  bool key(string_t& k) { return answer(follow_.key(k)); }
  bool end_object() { return answer(follow_.close()); }
  bool start_array(std::size_t) { return answer(follow_.open(false)); }
  bool end_array() { return answer(follow_.close()); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& ex) {
    return follower_.parse_error(at, token, ex);
  }

  const std::string& error() const { return refusal_.empty() ? follower_.error() : refusal_; }

 private:
  bool answer(bool go_on) {
    if (!go_on) refusal_ = follow_.refusal();
    return go_on;
  }

  Follow& follow_;
  Follower follower_;
  std::string refusal_;
};

std::string strip_exception_prefix(std::string message) {
  // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
  if (!message.empty() && message[0] == '[') {
    auto close = message.find("] ");
    if (close != std::string::npos) message.erase(0, close + 2);
  }
  return message;
}

// Looks at the brackets outside strings only, so a text that is refused
// here costs one pass and no allocation; the parser finds any syntax error.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Runs `handler` (StrictBuilder or Follower) over the text: parse's
// refusals, with its words.
template <class Handler>
Status run_parser(std::string_view text, Handler& handler) {
  if (nests_deeper_than(text, kMaxDepth))
    return err(fmt::format("nested too deeply: more than {} levels of arrays and objects", kMaxDepth));
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &handler, nlohmann::detail::input_format_t::json, true);
  } catch (const nlohmann::json::exception& e) {
    return err(strip_exception_prefix(e.what()));
  }
  if (!ok) return err(strip_exception_prefix(handler.error().empty() ? "invalid JSON" : handler.error()));
  return {};
}

}  // namespace

Result<Document> parse(std::string_view text) {
  Document doc;
  StrictBuilder builder(doc);
  TRY(run_parser(text, builder));
  // Array elements may have moved while their arrays grew, but an object's
  // storage never moves once allocated, so the index stays valid.
  return doc;
}

Status validate(std::string_view text) {
  Follower follower;
  return run_parser(text, follower);
}

Status follow(std::string_view text, Follow& follow) {
  Forwarder forwarder(follow);
  auto followed = run_parser(text, forwarder);
  // Stopped by `follow` before the end: parse's refusal comes first, as
  // from a text read whole.
  if (!followed) TRY(validate(text));
  return followed;
}

const std::vector<std::string>* Reader::duplicates(const Value& object) const {
  if (!dups_ || dups_->empty() || !object.is_object()) return nullptr;
  auto it = dups_->find(&object.get_ref<const Value::object_t&>());
  return it == dups_->end() ? nullptr : &it->second;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Value::value_t::string:
      return fmt::format("string {}", v.dump());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void invalid_type(const Value& v, std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

void read_integer(const Value& v, std::int64_t& out, std::int64_t lo, std::int64_t hi, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi))
      fail(fmt::format("invalid value: {}, expected {}", describe(v), name));
    out = static_cast<std::int64_t>(u);
    return;
  }
  if (!v.is_number_integer()) invalid_type(v, name);
  auto i = v.get<std::int64_t>();
  if (i < lo || i > hi) fail(fmt::format("invalid value: {}, expected {}", describe(v), name));
  out = i;
}

std::string expected_one_of(const std::string_view* names, std::size_t count) {
  if (count == 0) return "no variants";
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

void unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  fail(fmt::format("unknown variant `{}`, expected {}", name, expected_one_of(names, count)));
}

std::string_view variant_name(const Value& v, std::string_view type) {
  if (v.is_string()) return v.get_ref<const std::string&>();
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return v.begin().key();
  invalid_type(v, fmt::format("enum {}", type));
}

namespace detail {

void missing_field(std::string_view key) { fail(fmt::format("missing field `{}`", key)); }
void duplicate_field(std::string_view key) { fail(fmt::format("duplicate field `{}`", key)); }
void invalid_length(std::size_t got, std::string_view record, std::size_t fields) {
  fail(fmt::format("invalid length {}, expected struct {} with {} elements", got, record, fields));
}

}  // namespace detail

void append_string(std::string_view text, std::string& out) {
  bool ascii = true;
  const bool unescaped = std::all_of(text.begin(), text.end(), [&](char c) {
    const auto b = static_cast<unsigned char>(c);
    ascii = ascii && b < 0x80;
    return b >= 0x20 && c != '"' && c != '\\';
  });
  // nlohmann copies valid UTF-8 as it stands (and refuses invalid UTF-8):
  // only texts with something to escape or to refuse go through it.
  if (!unescaped || (!ascii && !simdjson::validate_utf8(text.data(), text.size()))) {
    out += Ordered(std::string(text)).dump();
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

namespace {

// Most numbers we write carry at most one decimal (temperatures, seconds,
// percents, weighed grams). For a double that is the one nearest some
// n / 10, nlohmann's shortest form is the digits of n with the point put
// back, which is quick to write without it; the JSON tests hold the two
// forms equal for every n below the limit.
constexpr std::int64_t kTenthsLimit = 1'000'000;

bool append_tenths(double d, std::string& out) {
  const double tenths = std::nearbyint(d * 10);
  if (!(std::fabs(tenths) < static_cast<double>(kTenthsLimit)) || tenths / 10 != d) return false;
  auto n = static_cast<std::int64_t>(tenths);
  if (n == 0) return false;  // the sign of a zero is nlohmann's to write
  std::array<char, 24> buffer{};
  char* end = buffer.data() + buffer.size();
  char* p = end;
  const bool negative = n < 0;
  if (negative) n = -n;
  *--p = static_cast<char>('0' + n % 10);
  *--p = '.';
  n /= 10;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  if (negative) *--p = '-';
  out.append(p, end);
  return true;
}

}  // namespace

void append_double(double d, std::string& out) {
  if (append_tenths(d, out)) return;
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  std::array<char, 64> buffer{};
  const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
  out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

void append_integer(std::int64_t i, std::string& out) {
  std::array<char, 24> buffer{};
  const auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), i);
  out.append(buffer.data(), done.ptr);
}

void append_unsigned(std::uint64_t u, std::string& out) {
  std::array<char, 24> buffer{};
  const auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), u);
  out.append(buffer.data(), done.ptr);
}

bool too_deep(std::string_view text) { return nests_deeper_than(text, kMaxDepth); }

void Codec<Text>::read(const Value& v, Text& out, const Reader&) { out.text = v.dump(); }
void Codec<Text>::write(const Text& t, Value& out) { out = Value::parse(t.text); }
void Codec<Text>::write(const Text& t, Ordered& out) { out = Ordered::parse(t.text); }

std::string dump(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

}  // namespace zuvod::json
