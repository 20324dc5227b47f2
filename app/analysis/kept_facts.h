// Every stored roast's fact, kept with the store between statistics calls
// while no roast or bean changes (Db::roasts_derived): reading and parsing
// every roast again costs far more than the statistics themselves. Packed,
// because twenty thousand facts as records hold about 10 MB, most of it
// texts that repeat from roast to roast (days, groups, folders, flags).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/stats.h"

namespace zuvod::analysis {

class KeptFacts {
 public:
  explicit KeptFacts(const std::vector<stats::RoastFact>& facts);

  // The facts as they were given, in their order.
  std::vector<stats::RoastFact> unpack() const;
  std::size_t size() const { return facts_.size(); }

 private:
  struct Packed {
    std::string id;
    std::int64_t number = 0;
    std::optional<double> batch_g;
    stats::Values values;
    std::uint32_t day = 0;     // in days_
    std::uint32_t group = 0;   // in groups_
    std::uint32_t folder = 0;  // in folders_
    std::uint32_t flags = 0;   // in flag_lists_
    bool linked = false;
    bool imported = false;
    bool interrupted = false;
    bool doubtful = false;
  };
  struct Group {
    std::string key;
    std::string name;
  };

  std::vector<Packed> facts_;
  std::vector<std::string> days_;
  std::vector<Group> groups_;
  std::vector<std::optional<std::string>> folders_;
  std::vector<std::vector<std::string>> flag_lists_;
};

}  // namespace zuvod::analysis
