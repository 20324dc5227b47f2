/*
 * Packs roast facts by swapping repeated texts for indexes into lists of distinct values, and
 * builds the facts again on request. The constructor fills each list through its own Interned,
 * whose lookup map is gone once construction ends. unpack relies on the indexes alone, so the
 * lists must keep their order.
 */
#include "app/analysis/kept_facts.h"

#include <string>
#include <unordered_map>

namespace zuvod::analysis {

namespace {

// Numbers equal values in order of first sight: `list[number]` is the value.
template <class T>
class Interned {
 public:
  Interned(std::vector<T>& list) : list_(list) {}
  std::uint32_t operator()(const std::string& key, const T& value) {
    // The size is read before the value is appended, so a new key gets the very position its value
    // then takes.
    auto [at, added] = index_.try_emplace(key, static_cast<std::uint32_t>(list_.size()));
    if (added) list_.push_back(value);
    return at->second;
  }

 private:
  std::vector<T>& list_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

// A key no two different values share: each part led by its length, since
// a text may hold any byte.
std::string joined(const std::vector<std::string>& parts, char lead) {
  // With lead 'k', {"a", "bc"} gives "k1:a2:bc" and {"ab", "c"} gives "k2:ab1:c"; plain joining
  // would merge them.
  std::string key(1, lead);
  for (const auto& part : parts) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  return key;
}

}  // namespace

KeptFacts::KeptFacts(const std::vector<stats::RoastFact>& facts) {
  Interned<std::string> day(days_);
  Interned<Group> group(groups_);
  Interned<std::optional<std::string>> folder(folders_);
  Interned<std::vector<std::string>> flags(flag_lists_);
  facts_.reserve(facts.size());
  for (const auto& f : facts) {
    Packed p;
    p.id = f.id;
    p.number = f.number;
    p.batch_g = f.batch_g;
    p.values = f.values;
    p.day = day(f.day, f.day);
    // The name is part of the key, so facts of one group with different names each keep their own.
    p.group = group(joined({f.group, f.name}, 'g'), Group{f.group, f.name});
    // An absent folder has the empty key, while a present one starts with 'f', so the two never
    // share an entry.
    p.folder = folder(f.folder ? joined({*f.folder}, 'f') : std::string(), f.folder);
    p.flags = flags(joined(f.flags, 'k'), f.flags);
    p.linked = f.linked;
    p.imported = f.imported;
    p.interrupted = f.interrupted;
    p.doubtful = f.doubtful;
    facts_.push_back(std::move(p));
  }
  facts_.shrink_to_fit();
}

std::vector<stats::RoastFact> KeptFacts::unpack() const {
  std::vector<stats::RoastFact> out;
  out.reserve(facts_.size());
  for (const auto& p : facts_) {
    const Group& g = groups_[p.group];
    // The values are positional and must follow RoastFact's member order.
    out.push_back(stats::RoastFact{p.id, p.number, days_[p.day], g.key, g.name, p.linked, p.imported,
                                   folders_[p.folder], p.batch_g, p.interrupted, p.doubtful, p.values,
                                   flag_lists_[p.flags]});
  }
  return out;
}

}  // namespace zuvod::analysis
