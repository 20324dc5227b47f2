// The green and roasted stock overviews in the form the data block reads:
// only the fields the advisor uses, roasted lots only while they still hold
// coffee.
#pragma once

#include "app/advisor/data_block.h"
#include "app/store/roasted_records.h"
#include "app/store/stock_overview.h"

namespace zuvod::advisor {

GreenOverview green_of(const stock::StockOverview& overview);
RoastedOverview roasted_of(const roasted::RoastedOverview& overview);

}  // namespace zuvod::advisor
