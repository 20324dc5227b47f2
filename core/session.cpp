#include "core/session.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "core/json_shape.h"

namespace zuvod {

namespace {

constexpr double kUsualRorWindow = 30;
// Two settings closer than this are the same setting.
constexpr double kSettingTolerance = 1e-9;
// Two changes of one source closer than this in time are one change.
constexpr double kMergeSeconds = 1.0;
// The bean temperature must climb this far above its low to call it the turning point.
constexpr double kTurnRise = 1.0;
constexpr double kTurnEarliestLow = 10;
constexpr double kTurnEarliestDetection = 20;
// Below this the sample times do not spread enough for a slope.
constexpr double kFlatTimes = 2.220446049250313e-16;

double kept_window(double window) {
  // A NaN window would be written as null and make the session unreadable.
  if (std::isnan(window)) return kUsualRorWindow;
  if (window < session::kMinRorWindow) return session::kMinRorWindow;
  if (window > session::kMaxRorWindow) return session::kMaxRorWindow;
  return window;
}

double percent(double value) {
  if (value < 0) return 0;
  if (value > 100) return 100;
  return value;
}

std::optional<double> finite_or_absent(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

bool before(const RoastEvent& a, const RoastEvent& b) {
  // A total order, so that a NaN time cannot break the sort.
  const auto by_time = std::strong_order(a.t, b.t);
  if (by_time != 0) return by_time < 0;
  return a.kind < b.kind;
}

}  // namespace

EventKind event_kind(CueKind cue) { return static_cast<EventKind>(static_cast<int>(cue) + 2); }

namespace session {

std::optional<double> rate_of_rise(const std::vector<Sample>& samples, double t, double bt, double ror_window) {
  const double window = kept_window(ror_window);
  const auto look_back = static_cast<std::size_t>(std::floor(window)) + 5;
  auto first = samples.size() > look_back ? samples.end() - static_cast<std::ptrdiff_t>(look_back) : samples.begin();
  const double cutoff = t - window;
  // A point exactly one window old is out.
  first = std::partition_point(first, samples.end(), [&](const Sample& s) { return s.t <= cutoff; });
  const auto kept = static_cast<std::size_t>(samples.end() - first);
  const std::size_t n = kept + 1;
  if (n < 3) return std::nullopt;

  double sum_t = 0, sum_bt = 0;
  for (auto it = first; it != samples.end(); ++it) {
    sum_t += it->t;
    sum_bt += it->bt;
  }
  sum_t += t;
  sum_bt += bt;
  const double mean_t = sum_t / static_cast<double>(n);
  const double mean_bt = sum_bt / static_cast<double>(n);

  double sxx = 0, sxy = 0;
  auto add = [&](double pt, double pbt) {
    sxx += (pt - mean_t) * (pt - mean_t);
    sxy += (pt - mean_t) * (pbt - mean_bt);
  };
  for (auto it = first; it != samples.end(); ++it) add(it->t, it->bt);
  add(t, bt);

  if (sxx <= kFlatTimes) return std::nullopt;
  const double ror = sxy / sxx * 60;
  // Only absurd temperatures overflow; an infinite rate would not read back.
  if (!std::isfinite(ror)) return std::nullopt;
  return ror;
}

}  // namespace session

Session::Session(double ror_window, double power, double airflow)
    : power(std::isfinite(power) ? power : 0),
      airflow(std::isfinite(airflow) ? airflow : 0),
      ror_window(kept_window(ror_window)) {}

void Session::start_preheat() {
  samples.clear();
  events.clear();
  controls.clear();
  t0.reset();
  min_bt.reset();
  last.reset();
  clock = 0;
  ror_window = kept_window(ror_window);
  phase = SessionPhase::preheat;
}

Result<RoastEvent> Session::charge() {
  if (phase == SessionPhase::roasting || phase == SessionPhase::done) return err("只能在预热状态下入豆");
  if (!last) return err("还没有温度读数，检查设备连接");
  phase = SessionPhase::roasting;
  t0 = clock;
  samples.push_back(Sample{0, last->bt, last->et, std::nullopt, power, airflow, drum, last->dt, last->it, last->at});
  // Appended as is: the start of a roast never merges into anything.
  controls.push_back(ControlChange{0, power, airflow, drum, "start"});
  const RoastEvent charged{EventKind::charge, 0, last->bt, last->et, false};
  events.push_back(charged);
  return charged;
}

std::vector<RoastEvent> Session::push(const Reading& reading, double now) {
  // A non-finite value would be written as null and make the session (and
  // with it the checkpoint of a running roast) unreadable, so such a reading
  // is not taken at all; the optional channels merely drop out.
  if (!std::isfinite(now) || !std::isfinite(reading.bt) || !std::isfinite(reading.et)) return {};
  const Reading taken{reading.bt, reading.et, finite_or_absent(reading.dt), finite_or_absent(reading.it),
                      finite_or_absent(reading.at)};
  clock = now;
  last = taken;
  if (phase != SessionPhase::roasting) return {};

  const double t = t0 ? now - *t0 : 0;
  if (!samples.empty() && !(samples.back().t < t)) return {};

  std::vector<RoastEvent> added;
  if (!event(EventKind::turning_point)) {
    if (!min_bt || taken.bt < min_bt->bt) min_bt = LowPoint{t, taken.bt, taken.et};
    if (t >= kTurnEarliestDetection && min_bt->t >= kTurnEarliestLow && taken.bt >= min_bt->bt + kTurnRise) {
      const RoastEvent turned{EventKind::turning_point, min_bt->t, min_bt->bt, min_bt->et, true};
      insert_event(turned);
      added.push_back(turned);
    }
  }
  std::optional<double> ror;
  if (event(EventKind::turning_point)) ror = session::rate_of_rise(samples, t, taken.bt, ror_window);
  samples.push_back(Sample{t, taken.bt, taken.et, ror, power, airflow, drum, taken.dt, taken.it, taken.at});
  return added;
}

Result<RoastEvent> Session::mark(EventKind kind) {
  if (phase != SessionPhase::roasting) return err("只有在烘焙中才能标记事件");
  if (kind == EventKind::charge || kind == EventKind::drop) return err("入豆和出豆有单独的按钮");
  if (samples.empty()) return err("还没有数据");
  const Sample& s = samples.back();
  const RoastEvent marked{kind, s.t, s.bt, s.et, false};
  insert_event(marked);
  return marked;
}

Result<RoastEvent> Session::drop_beans() {
  if (phase != SessionPhase::roasting) return err("还没有入豆");
  if (samples.empty()) return err("还没有数据");
  const Sample& s = samples.back();
  const RoastEvent dropped{EventKind::drop, s.t, s.bt, s.et, false};
  insert_event(dropped);
  phase = SessionPhase::done;
  return dropped;
}

void Session::set_controls(double new_power, double new_airflow, std::string_view source) {
  // A non-finite setting keeps the current one: stored, it would make the
  // session unreadable.
  const double p = std::isfinite(new_power) ? percent(new_power) : power;
  const double a = std::isfinite(new_airflow) ? percent(new_airflow) : airflow;
  const bool changed = std::fabs(p - power) > kSettingTolerance || std::fabs(a - airflow) > kSettingTolerance;
  power = p;
  airflow = a;
  if (changed) record_control(source);
}

void Session::set_drum(std::optional<double> new_drum, std::string_view source) {
  // -0 passes: it is not below zero.
  if (new_drum && !(std::isfinite(*new_drum) && *new_drum >= 0)) new_drum.reset();
  if (new_drum == drum) return;
  drum = new_drum;
  record_control(source);
}

void Session::record_control(std::string_view source) {
  if (phase != SessionPhase::roasting) return;
  double t = t0 ? clock - *t0 : 0;
  if (t < 0) t = 0;
  if (!controls.empty()) {
    ControlChange& previous = controls.back();
    if (previous.source == source && std::fabs(previous.t - t) < kMergeSeconds) {
      previous.power = power;
      previous.airflow = airflow;
      previous.drum = drum;
      return;
    }
  }
  controls.push_back(ControlChange{t, power, airflow, drum, std::string(source)});
}

void Session::insert_event(RoastEvent event) {
  std::erase_if(events, [&](const RoastEvent& e) { return e.kind == event.kind; });
  events.push_back(event);
  if (events.size() >= 2) std::stable_sort(events.begin(), events.end(), before);
}

const RoastEvent* Session::event(EventKind kind) const {
  auto it = std::find_if(events.begin(), events.end(), [&](const RoastEvent& e) { return e.kind == kind; });
  return it == events.end() ? nullptr : &*it;
}

}  // namespace zuvod

namespace zuvod::json {

template <>
struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  // In the array form a sample may end after airflow.
  static constexpr auto fields = std::make_tuple(
      field("t", &Sample::t), field("bt", &Sample::bt), field("et", &Sample::et),
      field("ror", &Sample::ror, Need::Optional, Emit::OmitAbsent), field("power", &Sample::power),
      field("airflow", &Sample::airflow), field("drum", &Sample::drum, Need::Default, Emit::OmitAbsent),
      field("dt", &Sample::dt, Need::Default, Emit::OmitAbsent), field("it", &Sample::it, Need::Default, Emit::OmitAbsent),
      field("at", &Sample::at, Need::Default, Emit::OmitAbsent));
};

template <>
struct Record<RoastEvent> {
  static constexpr std::string_view name = "RoastEvent";
  static constexpr auto fields =
      std::make_tuple(field("kind", &RoastEvent::kind), field("t", &RoastEvent::t), field("bt", &RoastEvent::bt),
                      field("et", &RoastEvent::et), field("auto", &RoastEvent::auto_, Need::Default));
};

template <>
struct Record<ControlChange> {
  static constexpr std::string_view name = "ControlChange";
  static constexpr auto fields = std::make_tuple(
      field("t", &ControlChange::t), field("power", &ControlChange::power), field("airflow", &ControlChange::airflow),
      field("drum", &ControlChange::drum, Need::Optional, Emit::OmitAbsent), field("source", &ControlChange::source));
};

template <>
struct Record<Session> {
  static constexpr std::string_view name = "Session";
  static constexpr auto fields = std::make_tuple(
      field("phase", &Session::phase), field("samples", &Session::samples), field("events", &Session::events),
      field("controls", &Session::controls), field("power", &Session::power), field("airflow", &Session::airflow),
      field("drum", &Session::drum, Need::Optional), field("last", &Session::last, Need::Optional),
      field("clock", &Session::clock), field("t0", &Session::t0, Need::Optional),
      field("ror_window", &Session::ror_window), field("min_bt", &Session::min_bt, Need::Optional));
};

namespace {

template <class J>
void write_low_point(const LowPoint& p, J& out) {
  out = J::array();
  for (double v : {p.t, p.bt, p.et}) {
    J item;
    write_into(v, item);
    out.push_back(std::move(item));
  }
}

}  // namespace

void Codec<LowPoint>::read(const Value& v, LowPoint& out, const Reader& r) {
  std::array<double, 3> triple{};
  read_into(v, triple, r);
  out = LowPoint{triple[0], triple[1], triple[2]};
}
void Codec<LowPoint>::write(const LowPoint& value, Value& out) { write_low_point(value, out); }
void Codec<LowPoint>::write(const LowPoint& value, Ordered& out) { write_low_point(value, out); }

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::Sample)
ZUVOD_JSON_RECORD(zuvod::RoastEvent)
ZUVOD_JSON_RECORD(zuvod::ControlChange)
ZUVOD_JSON_RECORD(zuvod::Session)

namespace zuvod::session {

namespace {
constexpr auto kSampleFields = json::shape_fields<Sample>();
constexpr auto kEventFields = json::shape_fields<RoastEvent>();
constexpr auto kControlFields = json::shape_fields<ControlChange>();
}  // namespace

std::span<const json::ShapeField> sample_fields() { return kSampleFields; }
std::span<const json::ShapeField> event_fields() { return kEventFields; }
std::span<const json::ShapeField> control_fields() { return kControlFields; }

namespace {

template <class M>
constexpr bool is_plain_member = std::is_arithmetic_v<M> || std::is_same_v<M, std::string> ||
                                 (std::is_enum_v<M> && json::is_named_enum<M>::value);
template <class M>
constexpr bool is_plain_member<std::optional<M>> = is_plain_member<M>;

// The fields' places in the order of their keys.
template <class T>
constexpr auto key_order() {
  constexpr auto& fields = json::Record<T>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  const auto keys = std::apply([](const auto&... f) { return std::array<std::string_view, count>{f.key...}; }, fields);
  std::array<std::size_t, count> order{};
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

// What json::dump(json::to_value(record)) gives (keys in byte order, absent
// members left out as the field says), written without the value. The
// members are scalars, texts, enumerations or optionals of them, which the
// two forms write alike.
template <class T>
void append_value_text(const T& value, std::string& out) {
  static constexpr auto order = key_order<T>();
  out += '{';
  bool first = true;
  auto one = [&](const auto& f) {
    const auto& member = value.*(f.member);
    static_assert(is_plain_member<std::remove_cvref_t<decltype(member)>>);
    if (json::detail::omitted(member, f.emit)) return;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += f.key;
    out += "\":";
    json::append_text(member, out);
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (one(std::get<order[I]>(json::Record<T>::fields)), ...);
  }(std::make_index_sequence<order.size()>{});
  out += '}';
}

template <class T>
std::string list_text(const std::vector<T>& list) {
  // Measured first and made in one piece: a text growing by doubling would
  // hold two copies of a long roast's samples at once.
  std::size_t size = list.empty() ? 2 : list.size() + 1;
  std::string one;
  for (const T& x : list) {
    one.clear();
    append_value_text(x, one);
    size += one.size();
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    append_value_text(list[i], out);
  }
  out += ']';
  return out;
}

}  // namespace

std::string stored_text(const std::vector<Sample>& samples) { return list_text(samples); }
std::string stored_text(const std::vector<RoastEvent>& events) { return list_text(events); }
std::string stored_text(const std::vector<ControlChange>& controls) { return list_text(controls); }

}  // namespace zuvod::session
