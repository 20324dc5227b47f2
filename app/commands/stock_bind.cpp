/*
 * Registers the green and the roasted stock commands with the dispatcher under the names the
 * callers use. Each entry joins a command function to the keys its arguments are read from, and
 * the Maybe aliases stand for arguments that may be absent. All of them run in sync mode and are
 * given the application state. bind_stock is the one entry point and fills the same dispatcher
 * from both groups.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/bindings.h"
#include "app/commands/roasted.h"
#include "app/commands/stock.h"
#include "app/dispatch.h"

namespace zuvod::commands {

namespace {

using dispatch::arm;
using dispatch::Inputs;
using dispatch::key;
using dispatch::Mode;
using Text = std::string;
using MaybeText = std::optional<std::string>;
using MaybeNumber = std::optional<double>;
using MaybeInteger = std::optional<std::int64_t>;
using MaybeFlag = std::optional<bool>;

// Binds the green-stock commands. Keys are matched to parameters by position, not by name, so
// their order must follow the function's signature: adjust_lot takes id, grams, note and lists its
// keys the same way.
void bind_green(dispatch::Dispatcher& d) {
  d.add("stock_overview", Mode::sync, arm<Inputs::state>(stock_overview));
  d.add("list_lots", Mode::sync, arm<Inputs::state>(list_lots, key<MaybeText>("beanId"), key<MaybeFlag>("closed")));
  d.add("add_lot", Mode::sync,
        arm<Inputs::state>(add_lot, key<Text>("beanId"), key<LotInput>("lot"), key<double>("receivedG")));
  d.add("edit_lot", Mode::sync, arm<Inputs::state>(edit_lot, key<Text>("id"), key<LotInput>("lot")));
  d.add("close_lot", Mode::sync, arm<Inputs::state>(close_lot, key<Text>("id")));
  d.add("delete_lot", Mode::sync, arm<Inputs::state>(delete_lot, key<Text>("id")));
  d.add("count_lot", Mode::sync,
        arm<Inputs::state>(count_lot, key<Text>("id"), key<double>("leftG"), key<MaybeText>("note")));
  // The whole vector of counts is read from one key, and a single note covers all of it.
  d.add("count_lots", Mode::sync,
        arm<Inputs::state>(count_lots, key<std::vector<Count>>("counts"), key<MaybeText>("note")));
  d.add("adjust_lot", Mode::sync,
        arm<Inputs::state>(adjust_lot, key<Text>("id"), key<double>("grams"), key<MaybeText>("note")));
  // beanId and lotId have the same type, so swapping them would still compile and would filter by
  // the wrong id.
  d.add("stock_moves", Mode::sync,
        arm<Inputs::state>(stock_moves, key<MaybeText>("beanId"), key<MaybeText>("lotId"), key<MaybeInteger>("limit")));
  d.add("undo_stock_move", Mode::sync, arm<Inputs::state>(undo_stock_move, key<Text>("id")));
  d.add("set_low_stock", Mode::sync,
        arm<Inputs::state>(set_low_stock, key<Text>("beanId"), key<MaybeNumber>("lowG")));
  d.add("set_current_lot", Mode::sync,
        arm<Inputs::state>(set_current_lot, key<Text>("beanId"), key<MaybeText>("lotId")));
  d.add("roast_green_cost", Mode::sync, arm<Inputs::state>(roast_green_cost, key<Text>("id")));
}

// Binds the roasted-stock commands into the same dispatcher as the green ones, hence the distinct
// names for parallel commands, such as roasted_moves beside stock_moves.
void bind_roasted(dispatch::Dispatcher& d) {
  d.add("roasted_overview", Mode::sync, arm<Inputs::state>(roasted_overview));
  d.add("roasted_lots", Mode::sync,
        arm<Inputs::state>(roasted_lots, key<MaybeText>("beanId"), key<MaybeFlag>("all")));
  d.add("add_roasted", Mode::sync,
        arm<Inputs::state>(add_roasted, key<Text>("roastId"), key<MaybeNumber>("roastedG")));
  d.add("skip_roasted", Mode::sync, arm<Inputs::state>(skip_roasted, key<Text>("roastId")));
  // The reason is a required text while note and lotId may be left out.
  d.add("take_roasted", Mode::sync,
        arm<Inputs::state>(take_roasted, key<Text>("beanId"), key<double>("grams"), key<Text>("reason"),
                           key<MaybeText>("note"), key<MaybeText>("lotId")));
  d.add("count_roasted", Mode::sync,
        arm<Inputs::state>(count_roasted, key<Text>("id"), key<double>("leftG"), key<MaybeText>("note")));
  d.add("roasted_moves", Mode::sync,
        arm<Inputs::state>(roasted_moves, key<MaybeText>("beanId"), key<MaybeText>("lotId"),
                           key<MaybeInteger>("limit")));
  d.add("undo_roasted_move", Mode::sync, arm<Inputs::state>(undo_roasted_move, key<Text>("id")));
  d.add("remove_roasted_lot", Mode::sync, arm<Inputs::state>(remove_roasted_lot, key<Text>("id")));
  d.add("set_roasted_bean", Mode::sync,
        arm<Inputs::state>(set_roasted_bean, key<Text>("beanId"), key<Text>("brew"), key<MaybeInteger>("restDays"),
                           key<MaybeInteger>("peakDays"), key<MaybeNumber>("minG")));
  // The defaults arrive as one struct under a single key, unlike the per-bean settings above,
  // which are read from separate keys.
  d.add("set_roasted_defaults", Mode::sync,
        arm<Inputs::state>(set_roasted_defaults, key<roasted::RoastedDefaults>("defaults")));
}

}  // namespace

void bind_stock(dispatch::Dispatcher& d) {
  bind_green(d);
  bind_roasted(d);
}

}  // namespace zuvod::commands
