/*
 * Builds the completion phrases, follow-on pairs and starters for one note field from the
 * phrasebook, earlier notes, bean words and the facts of the roast. build sorts the book's
 * examples by language, kind and fit, then adds them and the mined notes in order of relevance.
 * The first copy of a text wins, so that order decides both its place and its source label.
 * phrases and note_pairs mine the notes through Counter, which ranks by frequency and then by
 * first sighting.
 */
#include "app/notes/suggestions.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/unitext.h"

namespace zuvod::json {
template <>
struct Record<phrasebook::Phrase> {
  static constexpr std::string_view name = "Phrase";
  static constexpr auto fields =
      std::make_tuple(field("text", &phrasebook::Phrase::text), field("src", &phrasebook::Phrase::src));
};
template <>
struct Record<phrasebook::NotePhrases> {
  static constexpr std::string_view name = "NotePhrases";
  static constexpr auto fields = std::make_tuple(field("phrases", &phrasebook::NotePhrases::phrases),
                                                 field("next", &phrasebook::NotePhrases::next),
                                                 field("starters", &phrasebook::NotePhrases::starters));
};
}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::phrasebook::Phrase)
ZUVOD_JSON_RECORD(zuvod::phrasebook::NotePhrases)

namespace zuvod::phrasebook {

namespace {

struct Rank {
  std::size_t count = 0;
  std::size_t order = 0;
};

// Most counted first, then the earliest met; no two share an order.
template <class Key>
std::vector<Key> ranked(const std::vector<std::pair<Key, Rank>>& entries, std::size_t cap) {
  std::vector<const std::pair<Key, Rank>*> sorted;
  sorted.reserve(entries.size());
  for (const auto& e : entries) sorted.push_back(&e);
  // std::sort is not stable, but distinct order values leave no ties, so equal input gives equal
  // output.
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    if (a->second.count != b->second.count) return a->second.count > b->second.count;
    return a->second.order < b->second.order;
  });
  std::vector<Key> out;
  for (std::size_t i = 0; i < sorted.size() && i < cap; ++i) out.push_back(sorted[i]->first);
  return out;
}

template <class Key, class Hash = std::hash<Key>>
class Counter {
 public:
  void add(const Key& key, std::size_t order) {
    // The index stored for a new key is the size of entries_ before the push, which is the slot
    // the entry then takes. A repeat raises the count and keeps the first order. Removing or
    // reordering entries would make index_ point at the wrong ones.
    auto [it, fresh] = index_.try_emplace(key, entries_.size());
    if (fresh) {
      entries_.push_back({key, Rank{1, order}});
    } else {
      ++entries_[it->second].second.count;
    }
  }
  std::vector<Key> top(std::size_t cap) const { return ranked(entries_, cap); }

 private:
  std::unordered_map<Key, std::size_t, Hash> index_;
  std::vector<std::pair<Key, Rank>> entries_;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    return std::hash<std::string>()(p.first) * 31 + std::hash<std::string>()(p.second);
  }
};

using Pair = std::pair<std::string, std::string>;

class PhraseList {
 public:
  void add(std::string text, const char* src) {
    // insert copies the text, so it is still whole for the move into out_ below. A text offered
    // first as "roast" and later as "mine" stays "roast".
    if (!taken_.insert(text).second) return;
    out_.push_back({std::move(text), src});
  }
  void add_filled(const Example& e, const Facts& facts, const char* src) {
    for (const std::string& p : e.phrases)
      if (auto filled = facts.fill(p)) add(std::move(*filled), src);
  }
  std::vector<Phrase> take() { return std::move(out_); }

 private:
  std::unordered_set<std::string> taken_;
  std::vector<Phrase> out_;
};

// Pairs neighbours as the book has them: of phrases A, B, C where B lacks a number, neither A-B
// nor B-C is added, and A is not joined to C.
void book_pairs(const Example& e, const Facts& facts, std::vector<Pair>& out) {
  for (std::size_t i = 0; i + 1 < e.phrases.size(); ++i) {
    auto first = facts.fill(e.phrases[i]);
    auto second = facts.fill(e.phrases[i + 1]);
    if (first && second) out.emplace_back(std::move(*first), std::move(*second));
  }
}

template <class T>
std::vector<T> without_repeats(std::vector<T> items) {
  std::vector<T> out;
  std::set<T> seen;
  for (auto& item : items)
    if (seen.insert(item).second) out.push_back(std::move(item));
  return out;
}

}  // namespace

std::vector<std::string> phrases(const std::vector<std::string>& notes) {
  Counter<std::string> counter;
  std::size_t order = 0;
  for (const std::string& note : notes) {
    for (const std::string& part : split(note, kWiderSeparators)) {
      const std::size_t chars = unitext::char_count(part);
      if (chars < 3 || chars > 40) continue;
      counter.add(part, order++);
    }
  }
  return counter.top(kMaxMinedPhrases);
}

// Parts outside the length limits are dropped before pairing, so their neighbours close up: parts
// of 4, 1 and 5 characters give one pair, the first with the third.
std::vector<Pair> note_pairs(const std::vector<std::string>& notes) {
  Counter<Pair, PairHash> counter;
  std::size_t order = 0;
  for (const std::string& note : notes) {
    std::vector<std::string> kept;
    for (std::string& part : split(note, kPhraseSeparators)) {
      const std::size_t chars = unitext::char_count(part);
      if (chars >= 2 && chars <= 40) kept.push_back(std::move(part));
    }
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) counter.add({kept[i], kept[i + 1]}, order++);
  }
  return counter.top(kMaxMinedPairs);
}

NotePhrases build(std::string_view field, const std::vector<std::string>& own_notes,
                  const std::vector<std::string>& other_notes, const std::vector<std::string>& bean_words,
                  const Facts& facts, bool english) {
  const char kind = field == "cupping_note" ? 'C' : 'R';
  const char other_kind = kind == 'C' ? 'R' : 'C';
  // A book that does not parse counts as empty; the suggestions then come from the notes, the bean
  // words and, unless English, the terms.
  std::vector<Example> book_examples = parse(book()).value_or({});

  // Points into book_examples, as do the lists picked from it below, so that vector must stay
  // unchanged until build returns.
  std::vector<const Example*> lang;
  for (const Example& e : book_examples)
    if (e.english == english) lang.push_back(&e);
  auto pick = [&](auto keep) {
    std::vector<const Example*> out;
    std::copy_if(lang.begin(), lang.end(), std::back_inserter(out), keep);
    return out;
  };
  auto fits = [&](const Example* e) { return meets(*e, facts.tags); };

  std::vector<const Example*> situational = pick([&](const Example* e) { return e->kind == kind && fits(e); });
  // Examples that also match the cupping move to the front; the stable version keeps book order
  // within both halves.
  std::stable_partition(situational.begin(), situational.end(),
                        [&](const Example* e) { return meets_cupping(*e, facts.tags); });
  // Copied before the after-roast examples join below, so that starters for a cupping note come
  // from cupping examples and the roaster's own notes alone.
  const std::vector<const Example*> opening_examples = situational;
  if (kind == 'C') {
    for (const Example* e : pick([&](const Example* e) { return e->kind == 'R' && fits(e); }))
      situational.push_back(e);
  }
  const auto general = pick([&](const Example* e) { return e->kind == kind && !fits(e); });
  const auto general_untagged = [&] {
    std::vector<const Example*> out;
    std::copy_if(general.begin(), general.end(), std::back_inserter(out), [](auto* e) { return e->tags.empty(); });
    return out;
  }();
  const auto general_tagged = [&] {
    std::vector<const Example*> out;
    std::copy_if(general.begin(), general.end(), std::back_inserter(out), [](auto* e) { return !e->tags.empty(); });
    return out;
  }();
  const auto other_general = pick([&](const Example* e) { return e->kind == other_kind && !fits(e); });

  NotePhrases reply;
  PhraseList list;
  for (const Example* e : situational) list.add_filled(*e, facts, "roast");
  for (std::string& p : phrases(own_notes)) list.add(std::move(p), "mine");
  for (std::string& p : phrases(other_notes)) list.add(std::move(p), "mine");
  for (const auto* group : {&general_untagged, &general_tagged, &other_general})
    for (const Example* e : *group) list.add_filled(*e, facts, "common");
  if (!english)
    for (std::string& term : terms()) list.add(std::move(term), "common");
  for (const std::string& word : bean_words) list.add(word, "bean");
  reply.phrases = list.take();

  // Own pairs lead, so one that is also in the book keeps its higher place. The cap covers the
  // mined pairs; book pairs come on top of it.
  std::vector<Pair> next = note_pairs(own_notes);
  using Group = const std::vector<const Example*>*;
  for (Group group : {Group{&situational}, Group{&general_untagged}, Group{&general_tagged}})
    for (const Example* e : *group) book_pairs(*e, facts, next);
  for (auto& [first, second] : without_repeats(std::move(next)))
    reply.next.push_back({std::move(first), std::move(second)});

  std::vector<std::string> starters;
  for (const Example* e : opening_examples)
    if (auto filled = facts.fill(e->phrases.front())) starters.push_back(std::move(*filled));
  std::vector<std::string> openings;
  for (const std::string& note : own_notes) {
    auto parts = split(note, kPhraseSeparators);
    if (!parts.empty()) openings.push_back(std::move(parts.front()));
  }
  // Each opening goes through phrases as if it were a whole note, so it is split by the wider
  // separators, held to 3 to 40 characters and ranked by use. Openings X, Y, X put X before Y.
  auto own_openings = phrases(openings);
  for (std::size_t i = 0; i < own_openings.size() && i < 2; ++i) starters.push_back(std::move(own_openings[i]));
  if (kind == 'R') {
    for (const Example* e : lang) {
      // An untagged example qualifies here when its first phrase holds a placeholder, so the
      // starter quotes a number of this roast.
      if (e->kind != 'R' || !e->tags.empty() || e->phrases.front().find('{') == std::string::npos) continue;
      if (auto filled = facts.fill(e->phrases.front())) starters.push_back(std::move(*filled));
    }
  }
  // Repeats go before the cut, so they do not use up one of the three places. With two situational
  // openings and two own ones, all different, the second own one is dropped.
  starters = without_repeats(std::move(starters));
  if (starters.size() > kMaxStarters) starters.resize(kMaxStarters);
  reply.starters = std::move(starters);
  return reply;
}

}  // namespace zuvod::phrasebook
