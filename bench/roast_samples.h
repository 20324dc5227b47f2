// The roast a benchmark store is filled with: 1,200 samples 0.5 s apart
// with the readings, rounding and rate of rise of a real recording, its
// events and the plan it followed (`variant` shifts the curve a little);
// and the store the benchmarks of reading many roasts share.
#pragma once

#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/store/bean_records.h"
#include "app/store/beans.h"
#include "app/store/db.h"
#include "app/store/roast_records.h"
#include "app/store/roasts.h"
#include "core/plan.h"
#include "core/session.h"
#include "core/summary.h"

namespace zuvod::bench_roast {

constexpr int kSamples = 1'200;

// A roast sampled every 0.5 s: probe readings to 0.1 °C as a four-channel
// thermocouple box gives them, the rate of rise unrounded, and drum speed.
inline double tenth(double x) { return std::round(x * 10) / 10; }

inline std::vector<Sample> recorded_samples(int variant) {
  std::vector<Sample> out;
  out.reserve(kSamples);
  const double shift = variant * 0.37;
  for (int i = 0; i < kSamples; ++i) {
    const double t = i * 0.5;
    Sample s;
    s.t = t;
    s.bt = tenth(95 + 110 * (1 - std::exp(-t / 260)) + shift + 0.13 * std::sin(i * 0.7));
    s.et = tenth(215 + 12 * std::sin(t / 90) + 0.21 * std::cos(i * 1.3));
    if (t > 60) s.ror = 18 * std::exp(-(t - 60) / 400) + 0.317 * std::sin(i * 0.91);
    s.power = i < 600 ? 75 : 55;
    s.airflow = i < 400 ? 30 : 45;
    s.drum = 6.5;
    s.dt = tenth(s.bt - 0.4);
    s.it = tenth(s.et - 31.5 + 0.2 * std::sin(i * 0.3));
    s.at = tenth(21.7 + 0.0007 * i);
    out.push_back(s);
  }
  return out;
}

inline std::vector<RoastEvent> roast_events() {
  return {{EventKind::charge, 0, 201.3, 220.1, false},       {EventKind::turning_point, 62, 91.4, 205.3, true},
          {EventKind::yellow, 255, 151.2, 218.4, false},     {EventKind::first_crack, 455, 195.6, 224.8, false},
          {EventKind::drop, 560, 207.9, 226.0, false}};
}

inline Plan roast_plan() {
  Plan p;
  p.charge_temp = 205;
  p.tp = {65, 92};
  p.yellow = {250, 150};
  p.first_crack = {450, 195};
  p.drop = {560, 207};
  p.ops = {PlanOp{0, 75, 30, 6.5, "", 0, 0, 0}, PlanOp{300, 55, 45, 6.5, "", 0, 0, 0}};
  return p;
}

// ---- a filled store ------------------------------------------------------

struct StoreShape {
  int roasts = 0;
  int beans = 0;
};

// Roasts as a user collects them over a few years, each with its bean: four
// curves with a little drift in development and drop temperature, every
// third cupped, every second weighed, every fifth imported from one of three
// folders, every fiftieth interrupted.
inline AppStatus fill_store(Db& db, StoreShape shape) {
  std::vector<std::string> beans;
  for (int b = 0; b < shape.beans; ++b) {
    BeanInfo info;
    info.name = fmt::format("豆子 {}", b);
    info.origin = "埃塞俄比亚";
    info.process = b % 2 ? "日晒" : "水洗";
    auto bean = beans::save_bean(db, std::nullopt, info);
    if (!bean) return err_of(bean.error());
    beans.push_back(bean->id);
  }
  const Plan plan = roast_plan();
  const auto events = roast_events();
  std::vector<json::Value> samples;
  std::vector<Summary> summaries;
  for (int v = 0; v < 4; ++v) {
    const auto recorded = recorded_samples(v);
    samples.push_back(json::to_value(recorded));
    summaries.push_back(summary::summarize(recorded, events, plan));
  }
  const json::Value event_value = json::to_value(events);
  const json::Value controls = json::Value::parse(
      R"([{"airflow":30,"drum":6.5,"power":75,"source":"plan","t":0},)"
      R"({"airflow":45,"drum":6.5,"power":55,"source":"plan","t":300}])");
  const auto first_day = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 19'000);

  auto tx = db.transaction();
  if (!tx) return err_of(tx.error());
  for (int i = 0; i < shape.roasts; ++i) {
    const auto variant = static_cast<std::size_t>(i % 4);
    Summary s = summaries[variant];
    if (s.dev_time) *s.dev_time += i % 17;
    if (s.drop) s.drop->bt += (i % 11) * 0.3;
    s.interrupted = i % 50 == 49;
    RoastRecord r;
    r.id = db::new_id();
    r.number = i + 1;
    r.bean_id = beans[static_cast<std::size_t>(i % shape.beans)];
    r.created_at = db::rfc3339(first_day + std::chrono::minutes(37 * i));
    r.batch_g = 500 + (i % 5) * 50;
    r.flavor = FlavorTarget{FlavorStyle::balanced, "焦糖、坚果"};
    r.plan = plan;
    r.device = "模拟烘焙机";
    r.samples = samples[variant];
    r.events = event_value;
    r.controls = controls;
    r.summary = json::to_value(s);
    if (i % 3 == 0)
      r.cupping = json::Value{{"issues", json::Value::array()}, {"liked", {"甜"}}, {"overall", 80 + i % 9 + 0.5},
                              {"text", "甜感好"}};
    if (i % 2 == 0) r.outcome = Outcome{*r.batch_g * (0.84 + (i % 7) * 0.005), 72, 65.5, "颜色均匀"};
    if (i % 5 == 0)
      r.source = Source{"artisan", db::new_id(), fmt::format("{}.alog", i), fmt::format("logs/{}", i % 3), "导入", {},
                        {}};
    if (auto done = roasts::insert_roast(db, r); !done) return done;
  }
  return tx->commit();
}

// Where a benchmark's store lives: a new temp folder, removed at exit; or,
// with ZUVOD_BENCH_STORE set, that folder, kept, so that later runs open
// the store they filled before instead of filling it again (minutes).
class StoreFolder {
 public:
  StoreFolder() {
    if (const char* kept = std::getenv("ZUVOD_BENCH_STORE"); kept && *kept) {
      path_ = kept;
      kept_ = true;
      return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "zuvod-bench-XXXXXX").string();
    if (mkdtemp(dir.data())) path_ = dir;
  }
  ~StoreFolder() {
    std::error_code ec;
    if (!kept_ && !path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  StoreFolder(const StoreFolder&) = delete;
  StoreFolder& operator=(const StoreFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The store of that shape, filled when it holds no roast yet.
  AppResult<Db> open(StoreShape shape) const {
    if (path_.empty()) return err_of(AppError::invalid("cannot make a temp folder"));
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
    auto db = Db::open(path_ / fmt::format("roasts-{}-{}.db", shape.roasts, shape.beans));
    if (!db) return db;
    const std::int64_t roasts = TRY(roast_count(*db));
    if (roasts == shape.roasts) return db;
    if (roasts != 0) return err_of(AppError::invalid("the kept benchmark store has another shape"));
    TRY(fill_store(*db, shape));
    return db;
  }

 private:
  static AppResult<std::int64_t> roast_count(const Db& db) {
    auto st = TRY(db.prepare("SELECT count(*) FROM roasts"));
    TRY(st.step());
    return st.int64(0);
  }

  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace zuvod::bench_roast
