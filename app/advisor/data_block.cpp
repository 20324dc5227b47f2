/*
 * Builds the JSON block that tells the AI about the beans, together with the refs by which its
 * reply names them. facts loads the weekly series and the roast activity, lets selected_beans
 * choose and order the beans, then joins the green and roasted row of each one by bean id. The
 * block shows short refs such as b1 in place of ids, and AdvisorFacts.refs maps them back, so a
 * reply has to be checked against the refs made with its own block. stocked turns a result without
 * beans into an error.
 */
#include "app/advisor/data_block.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sstream>
#include <unordered_set>

#include "app/store/local_date.h"
#include "app/store/advisor_sums.h"

namespace zuvod::advisor {

namespace {

using std::chrono::system_clock;

// The calendar day in the machine's time zone. tm_year counts from 1900 and tm_mon from 0, so
// March 2024 arrives as 124 and 2.
date::year_month_day local_day(system_clock::time_point t) {
  const std::time_t secs = system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  return date::year{local.tm_year + 1900} / date::month{static_cast<unsigned>(local.tm_mon + 1)} /
         date::day{static_cast<unsigned>(local.tm_mday)};
}

// A stored time "YYYY-MM-DDTHH:MM:SS[.fff](Z|±hh:mm)".
std::optional<system_clock::time_point> parse_time(std::string_view text) {
  std::string s(text);
  // %Ez reads only a numeric offset, so a closing Z is rewritten as +00:00 first.
  if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.replace(s.size() - 1, 1, "+00:00");
  std::istringstream in(s);
  date::sys_time<std::chrono::milliseconds> t;
  in >> date::parse("%FT%T%Ez", t);
  // Must come before the peek, which can itself set the fail bit on a stream already at its end.
  if (in.fail()) return std::nullopt;
  // Peeking past the last character sets the end flag, so text left over after the offset is
  // refused.
  in.peek();
  if (!in.eof()) return std::nullopt;
  return system_clock::time_point(t);
}

// A date text read from its first ten bytes; a longer text only when its
// eleventh byte begins a character.
std::optional<date::year_month_day> date_prefix(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) return std::nullopt;
  return local_date::parse(text.substr(0, 10));
}

// An absent value becomes null, so the key stays in the block and the AI can tell unknown from
// zero.
json::Value opt(const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(nullptr); }
json::Value opt(const std::optional<std::int64_t>& v) { return v ? json::Value(*v) : json::Value(nullptr); }
json::Value opt(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }
json::Value opt(const std::optional<bool>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// A bean without an entry had no movement, so it gets zeros and not null. `weeks` must equal the
// count asked of weekly_series, 12 for green and 8 for roasted, or the series would differ in
// length between beans.
json::Value series_or_zeros(const std::unordered_map<std::string, std::vector<double>>& all, const std::string& bean,
                            std::size_t weeks) {
  auto it = all.find(bean);
  return it != all.end() ? json::Value(it->second) : json::Value(std::vector<double>(weeks, 0.0));
}

json::Value lot_value(const GreenLot& lot) {
  json::Value v = json::Value::object();
  v["age_days"] = opt(lot.age_days);
  v["cost_per_kg"] = lot.cost_per_kg ? json::Value(round_cents(*lot.cost_per_kg)) : json::Value(nullptr);
  v["density"] = opt(lot.density);
  v["in_use"] = lot.current;
  v["label"] = lot.label;
  v["left_g"] = lot.left_g;
  v["moisture"] = opt(lot.moisture);
  v["received_on"] = lot.received_on;
  v["supplier"] = lot.supplier;
  return v;
}

json::Value green_value(const GreenRow& row, json::Value weekly_use) {
  json::Value lots = json::Value::array();
  // Leaves out lots that are practically empty: 0.5 g is dropped, 0.6 g stays. stock_g below comes
  // from the row and is not the sum of the lots listed.
  for (const GreenLot& lot : row.lots)
    if (lot.left_g > 0.5) lots.push_back(lot_value(lot));
  json::Value v = json::Value::object();
  v["alerts"] = row.alerts;
  v["batch_g"] = opt(row.batch_g);
  v["batches_left"] = opt(row.batches_left);
  v["last_received_on"] = opt(row.last_received_on);
  v["lots"] = std::move(lots);
  v["low_stock_g"] = opt(row.low_stock_g);
  v["stock_g"] = row.stock_g;
  v["suppliers"] = row.suppliers;
  v["used_up"] = row.archived;
  v["weekly_use_g"] = std::move(weekly_use);
  v["weeks_left"] = opt(row.weeks_left);
  return v;
}

json::Value batch_value(const RoastedBatch& b) {
  json::Value v = json::Value::object();
  v["age_days"] = b.age_days;
  v["days_left"] = b.days_left;
  v["left_g"] = b.left_g;
  // The UTC date of the roast: the first ten bytes of its time.
  const bool whole = b.roasted_at.size() >= 10 &&
                     (b.roasted_at.size() == 10 || (static_cast<unsigned char>(b.roasted_at[10]) & 0xC0) != 0x80);
  // Null when the text is shorter than ten bytes or the cut would split a character. This is a UTC
  // date, while last_roast in facts is a local day: a roast at 20:00Z on 1 May shows 1 May here
  // and 2 May there on a machine at UTC+8.
  v["roasted_on"] = whole ? json::Value(b.roasted_at.substr(0, 10)) : json::Value(nullptr);
  v["status"] = b.status;
  return v;
}

json::Value roasted_value(const RoastedRow& row, json::Value weekly_out) {
  json::Value batches = json::Value::array();
  for (const RoastedBatch& b : row.lots) batches.push_back(batch_value(b));
  // Stays null when the row has no need, which sets it apart from a need of 0 g.
  json::Value need = nullptr;
  if (row.need) {
    need = json::Value::object();
    need["batches"] = opt(row.need->batches);
    need["enough_green"] = opt(row.need->enough_green);
    need["green_g"] = row.need->green_g;
    need["short_g"] = row.need->short_g;
  }
  json::Value v = json::Value::object();
  v["alerts"] = row.alerts;
  v["batches"] = std::move(batches);
  v["brew"] = row.brew;
  v["keep_at_least_g"] = opt(row.min_g);
  v["loss_pct"] = opt(row.loss_pct);
  v["need"] = std::move(need);
  v["peak_days"] = row.peak_days;
  v["ready_g"] = row.ready_g;
  v["rest_days"] = row.rest_days;
  v["resting_g"] = row.resting_g;
  v["stock_g"] = row.stock_g;
  v["waste_30d_g"] = row.waste_30d_g;
  v["weekly_out_g"] = std::move(weekly_out);
  return v;
}

// Points into the given vector, so the result is valid only while the overview lives unchanged;
// null when the bean has no row there.
template <class Row>
const Row* find_row(const std::vector<Row>& rows, const std::string& bean_id) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.bean_id == bean_id; });
  return it == rows.end() ? nullptr : &*it;
}

// Which beans the block describes, in order: the green overview's rows that
// are in stock, recently delivered or recently roasted, then the beans only
// the roasted overview knows.
std::vector<std::string> selected_beans(const GreenOverview& green, const RoastedOverview& roasted,
                                        const std::unordered_map<std::string, Activity>& activity,
                                        date::year_month_day today) {
  // Day counts can be subtracted directly; year_month_day values cannot.
  const date::sys_days day = today;
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const GreenRow& row : green.beans) {
    bool recent_delivery = false;
    if (row.last_received_on) {
      // A delivery 365 days ago still counts and one 366 days ago does not. A date in the future
      // gives a negative difference and counts as recent.
      if (auto received = date_prefix(*row.last_received_on)) recent_delivery = (day - date::sys_days(*received)).count() < 366;
    }
    bool recent_roast = false;
    if (auto it = activity.find(row.bean_id); it != activity.end() && it->second.last) {
      // Compares local calendar days, not elapsed hours; 180 days ago is the last that counts. A
      // time that does not read leaves the roast out.
      if (auto t = parse_time(*it->second.last)) recent_roast = (day - date::sys_days(local_day(*t))).count() < 181;
    }
    // The insert has to stay last: short-circuiting means that a row that fails the tests is not
    // marked as seen, so the next loop can still add an archived bean that has a roasted row. A
    // bean not archived needs no recent delivery or roast.
    if ((recent_delivery || recent_roast || !row.archived) && seen.insert(row.bean_id).second) ids.push_back(row.bean_id);
  }
  for (const RoastedRow& row : roasted.beans)
    if (seen.insert(row.bean_id).second) ids.push_back(row.bean_id);
  return ids;
}

}  // namespace

AppResult<AdvisorFacts> facts(const Db& db, const GreenOverview& green, const RoastedOverview& roasted,
                              const MachineLimits& machine, const std::string& currency,
                              system_clock::time_point now) {
  const date::year_month_day today = local_day(now);
  // A failed read returns its error from here. All three reads use the same `now`, so the series
  // and today's date agree.
  const auto weekly_use = TRY(weekly_series(db, Series::green_use, 12, now));
  const auto weekly_out = TRY(weekly_series(db, Series::roasted_out, 8, now));
  const auto activity = TRY(roast_stats(db, now));

  AdvisorFacts out;
  out.today = today;
  out.capacity_g = machine.capacity_g;
  const std::vector<std::string> ids = selected_beans(green, roasted, activity, today);
  json::Value beans = json::Value::array();
  // Beans past kMaxBeans get neither an entry nor a ref, so a reply cannot name them;
  // beans_not_shown tells how many there are.
  for (std::size_t i = 0; i < ids.size() && i < kMaxBeans; ++i) {
    const std::string& id = ids[i];
    const GreenRow* g = find_row(green.beans, id);
    const RoastedRow* r = find_row(roasted.beans, id);
    // Numbered by position, so the same bean may have another ref in the next block.
    const std::string ref = fmt::format("b{}", i + 1);
    auto act = activity.find(id);
    const Activity* a = act == activity.end() ? nullptr : &act->second;

    json::Value bean = json::Value::object();
    bean["green"] = g ? green_value(*g, series_or_zeros(weekly_use, id, 12)) : json::Value(nullptr);
    bean["roasted"] = r ? roasted_value(*r, series_or_zeros(weekly_out, id, 8)) : json::Value(nullptr);
    // The ids come only from the two overviews, so r is set whenever g is null. The same holds for
    // the fields below and for the ref's name.
    bean["name"] = g ? g->name : r->name;
    bean["origin"] = g ? g->origin : r->origin;
    bean["process"] = g ? g->process : r->process;
    bean["ref"] = ref;
    bean["roasts_90d"] = a ? a->count : 0;
    std::optional<system_clock::time_point> last = a && a->last ? parse_time(*a->last) : std::nullopt;
    bean["last_roast"] = last ? json::Value(local_date::format(local_day(*last))) : json::Value(nullptr);
    // Rounds to one decimal: 84.26 becomes 842.6, then 843, then 84.3.
    bean["score_avg"] = a && a->score_avg ? json::Value(std::round(*a->score_avg * 10) / 10) : json::Value(nullptr);
    beans.push_back(std::move(bean));

    // Filled by position, so the order must follow BeanRef's fields. A bean without a roasted row
    // takes the overview's rest days for filter.
    out.refs[ref] = BeanRef{g ? std::optional<double>(g->stock_g) : std::nullopt, r ? r->loss_pct : std::nullopt, id,
                            g ? g->name : r->name, r ? r->rest_days : roasted.rest_filter_days};
  }

  // `data` is a reference to out.data, so the lines below fill the result in place.
  json::Value& data = out.data = json::Value::object();
  data["beans"] = std::move(beans);
  // The sizes are unsigned, so the comparison keeps the subtraction from wrapping when fewer beans
  // than the limit were chosen.
  data["beans_not_shown"] = static_cast<std::int64_t>(ids.size() > kMaxBeans ? ids.size() - kMaxBeans : 0);
  data["currency"] = currency;
  data["machine"] = {{"capacity_g", machine.capacity_g},
                     {"default_batch_g", machine.default_batch_g},
                     {"name", machine.name}};
  data["today"] = local_date::format(today);
  // Taken from the overviews, so they also cover beans that the block leaves out.
  data["totals"] = {{"green_g", green.total_g},
                    {"green_value", opt(green.total_value)},
                    {"roasted_g", roasted.total_g},
                    {"roasted_ready_g", roasted.ready_g}};
  data["weekday"] = date::format("%A", date::sys_days(today));
  return out;
}

// facts adds one ref for each bean it describes, so empty refs mean that no bean was selected.
AppResult<AdvisorFacts> stocked(AdvisorFacts facts) {
  if (facts.refs.empty()) return err_of(AppError::invalid(std::string(kNoStock)));
  return facts;
}

}  // namespace zuvod::advisor
