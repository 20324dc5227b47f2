#include "app/store/roasted_overview.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/store/local_date.h"
#include "app/store/beans.h"
#include "app/store/columns.h"
#include "app/store/roast_records.h"
#include "app/store/roasted.h"
#include "app/store/stock_overview.h"
#include "app/store/stock_records.h"

namespace zuvod::roasted {

namespace {

using std::chrono::system_clock;

constexpr auto kWindow = std::chrono::hours(24 * 30);
// One day past the 45 the date rule allows, so the query never drops a
// roast the local-date rule keeps.
constexpr auto kCandidateWindow = std::chrono::hours(24 * 46);
constexpr int kCandidateDays = 45;
constexpr double kUsualYield = 0.85;

double round1(double x) { return stock::round1(x); }

// The loss of a weighed roast to 0.1 %, when its figures count.
std::optional<double> loss_of(std::optional<double> batch_g, const std::optional<std::string>& outcome_text) {
  if (!batch_g || !outcome_text) return std::nullopt;
  auto outcome = json::from_text<Outcome>(*outcome_text);
  if (!outcome || !outcome->roasted_g) return std::nullopt;
  const double batch = *batch_g, roasted = *outcome->roasted_g;
  if (!(batch > 0) || !(roasted > 0) || batch < roasted) return std::nullopt;
  return std::round((batch - roasted) / batch * 1000) / 10;
}

AppResult<BeanFacts> bean_facts(const Db& db, sqlite::Statement& out_sums, sqlite::Statement& recent,
                                const std::string& bean_id, const std::string& since) {
  BeanFacts facts;
  out_sums.reset();
  out_sums.bind(1, bean_id).bind(2, since);
  TRY(out_sums.step());
  facts.out_g = TRY(out_sums.real(0));
  facts.waste_g = TRY(out_sums.real(1));

  recent.reset();
  recent.bind(1, bean_id);
  TRY(recent.each_row([&]() -> AppStatus {
    db::Columns c(recent);
    const auto batch = c.opt_real(0);
    const auto outcome = c.opt_text(1);
    TRY(std::move(c).status());
    if (auto loss = loss_of(batch, outcome)) facts.losses.push_back(*loss);
    return {};
  }));
  facts.batch_g = TRY(stock::usual_batch_g(db, bean_id));
  return facts;
}

RoastedBean line_of(const Bean& bean, const BeanSettings* settings, std::vector<RoastedLot> lots,
                    const BeanFacts& facts, const RoastedDefaults& defaults) {
  RoastedBean line;
  line.bean_id = bean.id;
  line.name = bean.info.name;
  line.origin = bean.info.origin;
  line.process = bean.info.process;
  line.brew = settings ? settings->use : "filter";
  line.rest_days = rest_of(defaults, settings);
  line.peak_days = peak_of(defaults, settings);
  if (settings) {
    line.own_rest_days = settings->rest_days;
    line.own_peak_days = settings->peak_days;
    line.min_g = settings->min_g;
  }

  double stock = 0, resting = 0;
  for (const RoastedLot& lot : lots) {
    stock += lot.left_g;
    if (lot.status == "resting") resting += lot.left_g;
  }
  line.stock_g = round1(stock);
  line.resting_g = round1(resting);
  line.ready_g = round1(line.stock_g - line.resting_g);
  line.out_30d_g = round1(facts.out_g);
  line.waste_30d_g = round1(facts.waste_g);
  if (!facts.losses.empty()) {
    double sum = 0;
    for (double loss : facts.losses) sum += loss;
    line.loss_pct = round1(sum / static_cast<double>(facts.losses.size()));
  }
  line.batch_g = facts.batch_g;
  line.green_left_g = bean.stock_g;

  if (line.min_g && *line.min_g > line.stock_g) {
    line.alerts.push_back({"low", std::nullopt, line.stock_g});
    line.need = need_of(*line.min_g, line.stock_g, line.loss_pct, line.batch_g, line.green_left_g);
  }
  for (const RoastedLot& lot : lots)
    if (lot.status == "late" || lot.status == "expired")
      line.alerts.push_back({lot.status, lot.id, static_cast<double>(lot.days_left)});
  line.lots = std::move(lots);
  return line;
}

}  // namespace

std::optional<RoastedNeed> need_of(double min_g, double stock_g, std::optional<double> loss_pct,
                                   std::optional<double> batch_g, std::optional<double> green_left_g) {
  RoastedNeed need;
  need.short_g = round1(min_g - stock_g);
  const double yield = loss_pct ? 1 - *loss_pct / 100 : kUsualYield;
  if (!(yield > 0)) return std::nullopt;
  need.green_g = round1(need.short_g / yield);
  if (!std::isfinite(need.green_g)) return std::nullopt;
  if (batch_g && *batch_g > 0) need.batches = stock::whole(std::ceil(need.green_g / *batch_g));
  if (green_left_g) {
    const double required = need.batches ? static_cast<double>(*need.batches) * *batch_g : need.green_g;
    need.enough_green = *green_left_g + stock::kSlackG >= required;
  }
  return need;
}

AppResult<std::vector<Candidate>> roasted_candidates(const Db& db, system_clock::time_point now,
                                                     date::year_month_day today) {
  const auto skipped = TRY(roasted_skipped(db));
  auto st = TRY(db.prepare(
      "SELECT r.id, r.number, r.bean_id, b.name, r.created_at, r.batch_g, r.outcome "
      "FROM roasts r JOIN beans b ON b.id=r.bean_id "
      "WHERE r.created_at>=?1 AND NOT EXISTS (SELECT 1 FROM roasted_lots l WHERE l.roast_id=r.id) "
      "ORDER BY r.created_at DESC"));
  st.bind(1, db::rfc3339(now - kCandidateWindow));
  std::vector<Candidate> out;
  TRY(st.each_row([&]() -> AppStatus {
    db::Columns c(st);
    Candidate cand{c.text(0), c.int64(1), c.text(2), c.text(3), c.text(4), c.opt_real(5), std::nullopt};
    const auto outcome = c.opt_text(6);
    TRY(std::move(c).status());
    if (std::find(skipped.begin(), skipped.end(), cand.roast_id) != skipped.end()) return {};
    const auto at = stock::parse_time(cand.created_at);
    const auto day = at ? stock::local_day_of(*at) : std::nullopt;
    if (!day || date::sys_days(today) - date::sys_days(*day) > date::days{kCandidateDays}) return {};
    if (outcome) {
      if (auto read = json::from_text<Outcome>(*outcome)) cand.roasted_g = read->roasted_g;
    }
    out.push_back(std::move(cand));
    return {};
  }));
  return out;
}

AppResult<std::vector<Candidate>> roasted_candidates(const Db& db) {
  return roasted_candidates(db, system_clock::now(), local_date::today());
}

AppResult<RoastedFacts> roasted_facts(const Db& db, system_clock::time_point now, date::year_month_day today) {
  RoastedFacts facts;
  facts.defaults = TRY(roasted_defaults(db));
  facts.settings = TRY(bean_settings(db));
  facts.lots = TRY(roasted_lots(db, std::nullopt, false, today));
  const std::string since = db::rfc3339(now - kWindow);
  facts.beans = TRY(beans::list_beans(db));

  std::unordered_map<std::string_view, bool> has_lots;
  for (const RoastedLot& lot : facts.lots) has_lots[lot.bean_id] = true;
  auto out_sums = TRY(db.prepare(
      "SELECT COALESCE(-SUM(grams),0), COALESCE(-SUM(CASE WHEN reason='waste' THEN grams ELSE 0 END),0) "
      "FROM roasted_moves WHERE bean_id=?1 AND kind IN ('out','undo') AND reason<>'' AND created_at>=?2"));
  auto recent = TRY(db.prepare(
      "SELECT batch_g, outcome FROM roasts WHERE bean_id=?1 AND batch_g IS NOT NULL AND outcome IS NOT NULL "
      "ORDER BY created_at DESC LIMIT 10"));
  for (const Bean& bean : facts.beans) {
    const auto settings = facts.settings.find(bean.id);
    const bool has_min = settings != facts.settings.end() && settings->second.min_g;
    // A bean with nothing on hand and no minimum is not shown and costs nothing.
    if (!has_lots.contains(bean.id) && !has_min) continue;
    facts.per_bean[bean.id] = TRY(bean_facts(db, out_sums, recent, bean.id, since));
  }
  facts.candidates = TRY(roasted_candidates(db, now, today));
  return facts;
}

RoastedOverview build_roasted_overview(const RoastedFacts& facts) {
  std::unordered_map<std::string_view, std::vector<RoastedLot>> by_bean;
  for (const RoastedLot& lot : facts.lots) by_bean[lot.bean_id].push_back(lot);

  RoastedOverview overview;
  overview.defaults = facts.defaults;
  for (const Bean& bean : facts.beans) {
    auto found = facts.per_bean.find(bean.id);
    if (found == facts.per_bean.end()) continue;
    const auto settings = facts.settings.find(bean.id);
    std::vector<RoastedLot> lots;
    if (auto it = by_bean.find(bean.id); it != by_bean.end()) lots = std::move(it->second);
    overview.beans.push_back(line_of(bean, settings == facts.settings.end() ? nullptr : &settings->second,
                                     std::move(lots), found->second, facts.defaults));
  }
  std::stable_sort(overview.beans.begin(), overview.beans.end(), [](const RoastedBean& a, const RoastedBean& b) {
    if (a.alerts.empty() != b.alerts.empty()) return !a.alerts.empty();
    return a.stock_g > b.stock_g;
  });

  double total = 0, ready = 0, resting = 0, out = 0, waste = 0;
  for (const RoastedBean& line : overview.beans) {
    total += line.stock_g;
    ready += line.ready_g;
    resting += line.resting_g;
    out += line.out_30d_g;
    waste += line.waste_30d_g;
    overview.alerts += line.alerts.size();
  }
  overview.total_g = round1(total);
  overview.ready_g = round1(ready);
  overview.resting_g = round1(resting);
  overview.out_30d_g = round1(out);
  overview.waste_30d_g = round1(waste);
  overview.candidates = facts.candidates;
  return overview;
}

AppResult<RoastedOverview> roasted_overview(const Db& db) {
  return build_roasted_overview(TRY(roasted_facts(db, system_clock::now(), local_date::today())));
}

}  // namespace zuvod::roasted
