/*
 * Reads the service's answers and the stored session from JSON into typed records, and writes a
 * session back as text. Members checks a record's shape when it is built and each field when it is
 * fetched; a mismatch throws Unreadable, which reading() turns into a failed Result, so the public
 * readers report it by value. The second half describes the status records to the JSON layer,
 * which has its own way of reporting errors.
 */
#include "account/records.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace zuvod::account {

namespace {

// Thrown inside this file only; the readers below turn it into a Result.
struct Unreadable {
  std::string why;
};

// Marked noreturn so that getters such as count() can end in a refusal without a return value.
[[noreturn]] void refuse(std::string why) { throw Unreadable{std::move(why)}; }

std::string_view kind_of(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  return "an object";
}

// Names the key and the kind of value but never the value, which may be a token: "invalid type for
// `name`: a number, expected a string".
[[noreturn]] void wrong_type(std::string_view key, const json::Value& v, std::string_view expected) {
  refuse(fmt::format("invalid type for `{}`: {}, expected {}", key, kind_of(v), expected));
}

// One record's members: from an object by key, or from an array in the
// record's member order. Only keys and types ever reach an error text.
class Members {
 public:
  // The order of `keys` matters: it gives each member its place when the record comes as an array.
  // Only a reference to `v` is kept, so the document must outlive this object.
  Members(const json::Value& v, const json::Reader& reader, std::string_view record,
          std::vector<std::string_view> keys)
      : v_(v), keys_(std::move(keys)) {
    if (v.is_object()) {
      // A parsed object holds one value per key, so repeats are known only from the reader. Only a
      // repeated key that this record reads is refused; unknown keys are ignored, repeated or not.
      if (const auto* dups = reader.duplicates(v))
        for (const auto& key : *dups)
          if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) refuse(fmt::format("duplicate field `{}`", key));
    } else if (v.is_array()) {
      // An array must have exactly as many elements as there are keys; find() relies on this for
      // its index.
      if (v.size() != keys_.size())
        refuse(fmt::format("invalid length {}, expected {} with {} elements", v.size(), record, keys_.size()));
    } else {
      refuse(fmt::format("invalid type: {}, expected {}", kind_of(v), record));
    }
  }

  // The member's value; null when an object lacks it.
  const json::Value* find(std::string_view key) const {
    if (v_.is_array()) {
      // `key` must be one of `keys_`. Any other would give an index one past the last element.
      const auto at = std::find(keys_.begin(), keys_.end(), key) - keys_.begin();
      return &v_[static_cast<std::size_t>(at)];
    }
    auto it = v_.find(std::string(key));
    return it == v_.end() ? nullptr : &*it;
  }

  const json::Value& required(std::string_view key) const {
    const auto* v = find(key);
    if (!v) refuse(fmt::format("missing field `{}`", key));
    return *v;
  }

  std::string text(std::string_view key) const {
    const auto& v = required(key);
    if (!v.is_string()) wrong_type(key, v, "a string");
    return v.get<std::string>();
  }

  // Whole numbers are accepted as well and converted to double.
  double number(std::string_view key) const {
    const auto& v = required(key);
    if (!v.is_number()) wrong_type(key, v, "a number");
    return v.get<double>();
  }

  std::uint64_t count(std::string_view key) const {
    const auto& v = required(key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // Covers a non-negative number held as signed. -1 is refused, and so is 3.0, because it is
    // stored as a floating-point number.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    wrong_type(key, v, "a whole number, 0 or more");
  }

  // Takes the plain string "china" and also an object with that single key and a null value,
  // {"china": null}. The text of an unknown name is kept out of the error.
  Region region(std::string_view key) const {
    const auto& v = required(key);
    std::string_view name;
    if (v.is_string()) name = v.get_ref<const std::string&>();
    else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) name = v.begin().key();
    else wrong_type(key, v, "a string or map");
    if (name == "global") return Region::global;
    if (name == "china") return Region::china;
    refuse(fmt::format("unknown variant for `{}`, expected `global` or `china`", key));
  }

  // A missing member and a null both give nothing. In the array form the place must still be
  // filled, if only with null, or the length check fails.
  std::optional<bool> maybe_flag(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) wrong_type(key, *v, "a boolean");
    return v->get<bool>();
  }

 private:
  const json::Value& v_;
  std::vector<std::string_view> keys_;
};

// Each element is a pair such as ["chat", 1.5]. Order and repeated features are kept, and one bad
// element refuses the whole list.
std::vector<FeatureUse> read_features(const json::Value& v) {
  if (!v.is_array()) wrong_type("by_feature", v, "a sequence");
  std::vector<FeatureUse> out;
  for (const auto& item : v) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_number())
      refuse("invalid element of `by_feature`: expected [feature, amount]");
    out.push_back({item[0].get<std::string>(), item[1].get<double>()});
  }
  return out;
}

Usage read_usage(const json::Value& v, const json::Reader& reader) {
  Members m(v, reader, "struct Usage", {"credit_left", "used_this_month", "by_feature"});
  return Usage{m.number("credit_left"), m.number("used_this_month"), read_features(m.required("by_feature"))};
}

// Runs a reader and converts its refusal to an error. Only Unreadable is caught; other exceptions
// pass through.
template <class F>
auto reading(F&& read) -> Result<decltype(read())> {
  try {
    return read();
  } catch (const Unreadable& e) {
    return err(e.why);
  }
}

}  // namespace

// Without a session the name, plan and region stay unset, yet the usage is carried over as given.
// `has_password` is left for the caller to fill in.
AccountStatus AccountStatus::of(const std::optional<Session>& session, std::optional<Usage> usage) {
  AccountStatus s;
  s.signed_in = session.has_value();
  if (session) {
    s.name = session->name;
    s.plan = session->plan;
    s.region = session->region;
  }
  s.usage = std::move(usage);
  return s;
}

Result<SessionOut> read_session_out(const json::Document& body) {
  return reading([&] {
    // The reader must be built on the duplicates of this same document, as Members looks its value
    // up in them.
    json::Reader reader(&body.duplicates);
    Members m(body.value, reader, "struct SessionOut",
              {"account_id", "name", "region", "plan", "refresh_token", "access_token", "access_expires_at"});
    // Braced initialisers run from left to right, so the first bad member in this order is the one
    // reported.
    return SessionOut{m.text("account_id"),    m.text("name"),         m.region("region"),
                      m.text("plan"),          m.text("refresh_token"), m.text("access_token"),
                      m.text("access_expires_at")};
  });
}

Result<StartOut> read_start_out(const json::Document& body) {
  return reading([&] {
    json::Reader reader(&body.duplicates);
    Members m(body.value, reader, "struct StartOut",
              {"device_code", "user_code", "verification_url", "interval_s", "expires_s"});
    return StartOut{m.text("device_code"), m.text("user_code"), m.text("verification_url"), m.count("interval_s"),
                    m.count("expires_s")};
  });
}

Result<MeOut> read_me_out(const json::Document& body) {
  return reading([&] {
    json::Reader reader(&body.duplicates);
    Members m(body.value, reader, "struct MeOut", {"usage", "has_password"});
    const auto& usage = m.required("usage");
    // required() lets a null through because the key is there. Catching it here puts `usage` in
    // the error, where Members would name only the record it expected.
    if (usage.is_null()) wrong_type("usage", usage, "struct Usage");
    return MeOut{read_usage(usage, reader), m.maybe_flag("has_password")};
  });
}

// The keys must stay the same as those in read_stored(), or sessions already stored become
// unreadable. Two differ from the service's names: "expires_at" and "refresh_secret". The region
// name written must be one that Members::region() accepts.
std::string stored_text(const Session& s) {
  json::Ordered out = json::Ordered::object();
  out["account_id"] = s.account_id;
  out["name"] = s.name;
  out["region"] = std::string(json::enum_name(s.region));
  out["plan"] = s.plan;
  out["expires_at"] = s.expires_at;
  out["refresh_secret"] = s.refresh_secret;
  return out.dump(-1, ' ', false, json::Ordered::error_handler_t::replace);
}

Result<Session> read_stored(std::string_view text) {
  auto doc = json::parse(text);
  // The parser's own words may quote the text, which holds the refresh token.
  if (!doc) return err("the stored session is not JSON");
  return reading([&] {
    json::Reader reader(&doc->duplicates);
    Members m(doc->value, reader, "struct Stored",
              {"account_id", "name", "region", "plan", "expires_at", "refresh_secret"});
    // Session takes the plan before the region, unlike the key list above. Values are fetched by
    // key, so the two orders need not agree.
    return Session{m.text("account_id"), m.text("name"),       m.text("plan"),
                   m.region("region"),   m.text("expires_at"), m.text("refresh_secret")};
  });
}

}  // namespace zuvod::account

namespace zuvod::json {

template <>
struct Record<account::Usage> {
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields = std::make_tuple(field("credit_left", &account::Usage::credit_left),
                                                 field("used_this_month", &account::Usage::used_this_month),
                                                 field("by_feature", &account::Usage::by_feature));
};

template <>
struct Record<account::AccountStatus> {
  static constexpr std::string_view name = "AccountStatus";
  // Only `signed_in` lacks the Optional mark; the other members may be unset, as they are when
  // of() gets no session.
  static constexpr auto fields = std::make_tuple(
      field("signed_in", &account::AccountStatus::signed_in),
      field("name", &account::AccountStatus::name, Need::Optional),
      field("plan", &account::AccountStatus::plan, Need::Optional),
      field("region", &account::AccountStatus::region, Need::Optional),
      field("usage", &account::AccountStatus::usage, Need::Optional),
      field("has_password", &account::AccountStatus::has_password, Need::Optional));
};

namespace {

// One template serves both JSON types, so the two write() overloads produce the same [feature,
// amount] pair, the shape read() expects.
template <class J>
void write_feature(const account::FeatureUse& f, J& out) {
  J amount;
  write_into(f.amount, amount);
  out = J::array({J(f.feature), std::move(amount)});
}

}  // namespace

// Makes the same check as read_features() but reports through fail(), since Unreadable is meant
// for readers run inside reading().
void Codec<account::FeatureUse>::read(const Value& v, account::FeatureUse& out, const Reader&) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_number())
    fail("invalid element of `by_feature`: expected [feature, amount]");
  out = {v[0].get<std::string>(), v[1].get<double>()};
}
void Codec<account::FeatureUse>::write(const account::FeatureUse& f, Value& out) { write_feature(f, out); }
void Codec<account::FeatureUse>::write(const account::FeatureUse& f, Ordered& out) { write_feature(f, out); }

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::account::Usage)
ZUVOD_JSON_RECORD(zuvod::account::AccountStatus)
