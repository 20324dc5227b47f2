// The local suggestion pass without the store: parsing the built-in book,
// mining 300 notes of each field and building the lists. The goal is well
// under 1 ms per call on an old computer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/notes/phrasebook.h"
#include "app/notes/situations.h"
#include "app/notes/suggestions.h"

namespace {

using namespace zuvod;

std::vector<std::string> notes(const char* flavour, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(std::string("一爆在 9:") + std::to_string(10 + i % 50) + "，" + flavour + "，第 " + std::to_string(i % 37) +
                  " 锅，发展时间偏长，下次早一点出豆。颜色均匀");
  }
  return out;
}

void BM_ParseBook(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(phrasebook::parse(phrasebook::book()));
}
BENCHMARK(BM_ParseBook);

void BM_SuggestionPass(benchmark::State& state) {
  const auto own = notes("甜感好", 300);
  const auto other = notes("花香明显", 300);
  const std::vector<std::string> beans = {"耶加雪菲", "埃塞俄比亚", "水洗", "Heirloom", "Huila Pink"};
  const json::Value summary = {{"total_time", 640}, {"charge_bt", 205},
                               {"first_crack", {{"t", 540}, {"bt", 196}}}, {"drop", {{"t", 640}, {"bt", 205}}},
                               {"dev_time", 100}, {"dtr", 25.6}, {"deltas", json::Value::array()},
                               {"flags", json::Value::array()}};
  for (auto _ : state) {
    const auto facts = phrasebook::facts(summary, 14.2, std::nullopt, false, false);
    benchmark::DoNotOptimize(phrasebook::build("roast_note", own, other, beans, facts, false));
  }
}
BENCHMARK(BM_SuggestionPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
