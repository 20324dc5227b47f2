// Green-coffee purchase advice: per bean whether to buy (how many kilograms,
// ordered by which day), wait, use the old lot first or stop buying. The
// check keeps only beans of the data block and takes their ids and names
// from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/advisor/checks.h"
#include "app/advisor/data_block.h"
#include "core/json.h"

namespace zuvod::advisor {

struct BuyItem {
  std::string bean_id;
  std::string name;
  std::string action;         // "buy", "wait", "use_first" or "stop"
  std::optional<double> kg;   // "buy" only, to 0.1 kg
  std::optional<std::string> by;  // "buy" only, "%Y-%m-%d"
  std::string reason;

  bool operator==(const BuyItem&) const = default;
};

struct PurchasePlan {
  std::string summary;
  std::vector<BuyItem> items;
  std::vector<std::string> notes;
  std::int64_t lead_days = 0;  // the order lead time the advice was made with

  bool operator==(const PurchasePlan&) const = default;
};

inline constexpr std::string_view kPurchasePromptName = "purchase";
inline constexpr std::string_view kPurchaseRequest = "请给出采购建议。";
extern const std::string_view kPurchasePrompt;

// Uses the refs and today of the block; lead_days stays 0.
Checked<PurchasePlan> parse_purchase(std::string_view reply, const AdvisorFacts& facts);

}  // namespace zuvod::advisor

ZUVOD_JSON_CODEC(zuvod::advisor::BuyItem);
ZUVOD_JSON_CODEC(zuvod::advisor::PurchasePlan);
