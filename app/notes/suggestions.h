// Local note suggestions: phrases to complete the one being typed, which
// phrase usually follows another, and up to three openings, from the
// phrasebook, the roaster's own notes and the bean list. No network.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "app/notes/situations.h"
#include "core/json.h"

namespace zuvod::phrasebook {

struct Phrase {
  std::string text;
  std::string src;  // "roast", "mine", "common" or "bean"
};

struct NotePhrases {
  std::vector<Phrase> phrases;
  std::vector<std::array<std::string, 2>> next;  // (first phrase, the phrase that follows it)
  std::vector<std::string> starters;
};

inline constexpr std::size_t kMaxMinedPhrases = 600;
inline constexpr std::size_t kMaxMinedPairs = 400;
inline constexpr std::size_t kMaxStarters = 3;

// Own and other notes newest first. Field "cupping_note" suggests for the
// cupping description, any other field for the after-roast note.
NotePhrases build(std::string_view field, const std::vector<std::string>& own_notes,
                  const std::vector<std::string>& other_notes, const std::vector<std::string>& bean_words,
                  const Facts& facts, bool english);

// The notes' phrases of 3 to 40 characters, most written first, then the
// one met first; at most 600.
std::vector<std::string> phrases(const std::vector<std::string>& notes);

// Consecutive phrases of 2 to 40 characters within one note, ranked the
// same way; at most 400.
std::vector<std::pair<std::string, std::string>> note_pairs(const std::vector<std::string>& notes);

}  // namespace zuvod::phrasebook

ZUVOD_JSON_CODEC(zuvod::phrasebook::Phrase);
ZUVOD_JSON_CODEC(zuvod::phrasebook::NotePhrases);
