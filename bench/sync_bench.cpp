// One sync pass over a store of 5,000 roasts with samples of ~150 KB of JSON
// each: the local phase that runs under the store lock (bean hashes, roast
// fingerprints, the lists to send), the read of one roast batch (the lock
// is held per batch of 10) and the stock rows a stock pass hashes. The store
// is built once per run in a temporary folder and removed at exit.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/store/beans.h"
#include "app/store/db.h"
#include "app/store/roast_records.h"
#include "app/store/roasts.h"
#include "app/store/sources.h"
#include "app/store/stock_sync.h"
#include "app/sync/sync.h"

namespace zuvod {
namespace {

constexpr int kRoasts = 5'000;
constexpr int kBeans = 20;
constexpr int kSamplesBytes = 150'000;

struct Store {
  std::filesystem::path dir;
  std::optional<Db> db;
  std::vector<std::string> roast_ids;

  Store() {
    char tmpl[] = "/tmp/zuvod-sync-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    db.emplace(Db::open(dir / "roast.db").value());
    std::vector<std::string> beans;
    for (int i = 0; i < kBeans; ++i) {
      BeanInfo info;
      info.name = fmt::format("bean {}", i);
      beans.push_back(beans::save_bean(*db, std::nullopt, info).value().id);
    }
    // A sample array of about the size a 10-minute roast records.
    std::string samples = "[";
    while (samples.size() < kSamplesBytes) samples += R"({"t":123.5,"bt":201.3,"et":221.7,"ror":9.42},)";
    samples.back() = ']';
    auto tx = db->transaction().value();
    auto st = db->prepare(
                    "INSERT INTO roasts(id,number,bean_id,created_at,batch_g,samples,events,controls,summary) "
                    "VALUES(?1,?2,?3,?4,200.0,?5,'[]','[]','{}')")
                  .value();
    for (int i = 0; i < kRoasts; ++i) {
      roast_ids.push_back(db::new_id());
      st.bind(1, roast_ids.back())
          .bind(2, std::int64_t{i + 1})
          .bind(3, beans[static_cast<std::size_t>(i % kBeans)])
          .bind(4, fmt::format("2026-01-{:02}T08:00:{:02}Z", 1 + i % 28, i % 60))
          .bind(5, samples);
      (void)st.run();
      st.reset();
    }
    (void)tx.commit();
  }
  ~Store() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

Store& store() {
  static Store s;
  return s;
}

// What a pass holds the store lock for before it sends anything: on a
// store the service already holds whole, it sends nothing afterwards.
void BM_LocalPhase(benchmark::State& state) {
  auto& s = store();
  sync::Pushed pushed;
  const auto all = sources::roast_fingerprints(*s.db).value();
  for (const auto& [id, hash] : all) pushed.roasts[id] = hash;
  for (auto _ : state) {
    auto beans = sync::bean_hashes(*s.db).value();
    auto roasts = sources::roast_fingerprints(*s.db).value();
    std::vector<sync::IdHash> bean_pairs;
    for (const auto& b : beans) bean_pairs.emplace_back(b.id, b.hash);
    auto work = sync::todo(pushed, bean_pairs, roasts);
    benchmark::DoNotOptimize(work);
  }
  state.counters["roasts"] = kRoasts;
}
BENCHMARK(BM_LocalPhase)->Unit(benchmark::kMillisecond);

void BM_RoastFingerprints(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) benchmark::DoNotOptimize(sources::roast_fingerprints(*s.db).value());
}
BENCHMARK(BM_RoastFingerprints)->Unit(benchmark::kMillisecond);

// The same fingerprints worked out over the roasts table at read time, as
// the definition states them: every samples text is read for its length, and
// every small column after it lies behind its overflow pages.
void BM_RoastFingerprintsFromTheTable(benchmark::State& state) {
  auto& s = store();
  auto st = s.db->prepare(
                    "SELECT id, COALESCE(bean_id,'') || '|' || COALESCE(plan_id,'') || '|' || "
                    "COALESCE(batch_g,'') || '|' || COALESCE(flavor,'') || '|' || length(samples) || '|' || "
                    "length(events) || '|' || length(controls) || '|' || summary || '|' || COALESCE(cupping,'') || "
                    "'|' || COALESCE(calibration,'') || '|' || COALESCE(outcome,'') || '|' || COALESCE(source,'') || "
                    "'|' || number || '|' || created_at FROM roasts")
                .value();
  for (auto _ : state) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    while (st.step().value()) out.emplace_back(st.text(0).value(), roasts::fnv1a(st.text(1).value()));
    st.reset();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RoastFingerprintsFromTheTable)->Unit(benchmark::kMillisecond);

// The one-time cost of a store from before the kept inputs: the first open
// writes them for every roast.
void BM_KeptInputsFilledOnOpen(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    (void)s.db->exec("DELETE FROM roast_fingerprint_inputs");
    (void)s.db->migrate();
  }
}
BENCHMARK(BM_KeptInputsFilledOnOpen)->Unit(benchmark::kMillisecond)->Iterations(1);

// The lock is taken once per batch of 10 roasts to read and write them out.
void BM_RoastBatchRead(benchmark::State& state) {
  auto& s = store();
  std::size_t at = 0;
  for (auto _ : state) {
    json::Ordered array = json::Ordered::array();
    for (int i = 0; i < 10; ++i) {
      auto record = roasts::get_roast(*s.db, s.roast_ids[at++ % s.roast_ids.size()]).value();
      json::Ordered value;
      json::write_into(record, value);
      array.push_back(std::move(value));
    }
    benchmark::DoNotOptimize(array);
  }
}
BENCHMARK(BM_RoastBatchRead)->Unit(benchmark::kMillisecond);

// A whole first pass's local reading: the local phase plus all 500 roast batches.
void BM_FirstPassReads(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto work = sync::todo({}, {}, sources::roast_fingerprints(*s.db).value());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < work.roasts.size(); i += sync::kRoastBatch) {
      json::Ordered array = json::Ordered::array();
      for (std::size_t j = i; j < std::min(work.roasts.size(), i + sync::kRoastBatch); ++j) {
        json::Ordered value;
        json::write_into(roasts::get_roast(*s.db, work.roasts[j].first).value(), value);
        array.push_back(std::move(value));
      }
      bytes += json::Ordered{{"roasts", std::move(array)}}.dump().size();
    }
    state.counters["body_MB"] = static_cast<double>(bytes) / 1e6;
  }
}
BENCHMARK(BM_FirstPassReads)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zuvod
