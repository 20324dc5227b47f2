#include "app/store/bounds.h"

#include <cmath>

#include <fmt/format.h>

#include "core/format.h"

namespace zuvod::bounds {

AppStatus grams_within(double grams, std::string_view label) {
  if (std::abs(grams) <= kMostGrams) return {};
  return err_of(AppError::invalid(fmt::format("{}最多填 {} g", label, fmt_plain(kMostGrams))));
}

AppStatus amount_within(double amount, double most, std::string_view label) {
  if (std::abs(amount) <= most) return {};
  return err_of(AppError::invalid(fmt::format("{}最多填 {}", label, fmt_plain(most))));
}

AppStatus total_within(std::string_view holder, double held, double change) {
  // Taking away is always allowed, so a figure stored before the bound can be
  // brought down; what is quoted is within the bounds, so it stays readable.
  if (change <= 0 || held + change <= kMostGrams) return {};
  return err_of(AppError::invalid(fmt::format("{}已有 {} g，再加 {} g 就超过 {} g 了", holder, fmt_plain(held),
                                              fmt_plain(change), fmt_plain(kMostGrams))));
}

}  // namespace zuvod::bounds
