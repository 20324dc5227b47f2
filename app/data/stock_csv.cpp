/*
 * Builds both tables in one string. stock_csv runs the three reads before it writes anything, so a
 * failed read returns its error and no partial text. lot_line and move_line then turn each record
 * into cells, which line joins with commas. Free text goes through csv_cell, while numbers, dates
 * and kinds are written as they stand. The cell lists must keep the column order of the header
 * strings in both languages, because nothing compares them.
 */
#include "app/data/stock_csv.h"

#include <cstdint>
#include <map>
#include <optional>

#include "app/data/csv.h"
#include "app/store/beans.h"
#include "app/store/stock.h"
#include "core/format.h"

namespace zuvod::stock {

namespace {

constexpr std::int64_t kAllMoves = 1'000'000;

constexpr std::string_view kLotsZh = "豆子,批次,供应商,到货日期,到货 g,剩余 g,单价/kg,杂费,到手成本/kg,含水率 %,密度 g/L,归档,备注\n";
constexpr std::string_view kLotsEn =
    "bean,lot,supplier,received,received g,left g,price/kg,extra cost,cost/kg,moisture %,density g/L,closed,note\n";
constexpr std::string_view kMovesZh = "时间,豆子,批次,类型,克,炉次,欠 g,已撤销,备注\n";
constexpr std::string_view kMovesEn = "time,bean,lot,kind,grams,roast,short g,undone,note\n";

std::string number(std::optional<double> x) { return x ? fmt_plain(*x) : std::string(); }

// Appends the cells of one line, comma-separated, ending it with LF.
void line(std::string& out, std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (auto cell : cells) {
    if (!first) out += ',';
    out += cell;
    first = false;
  }
  out += '\n';
}

// A lot whose bean id is not in names keeps its line and gets an empty bean cell, so its grams and
// cost still show.
void lot_line(std::string& out, const Lot& lot, const std::map<std::string, std::string, std::less<>>& names) {
  auto name = names.find(lot.bean_id);
  const std::string cost = lot.cost_per_kg ? fmt_plain(round2(*lot.cost_per_kg)) : std::string();
  // The first ten characters are the day of a stored time; an empty cell means the lot is still
  // open.
  const std::string closed = lot.closed_at ? lot.closed_at->substr(0, 10) : std::string();
  line(out, {csv_cell(name == names.end() ? std::string_view() : std::string_view(name->second)),
             csv_cell(lot.label), csv_cell(lot.supplier), lot.received_on, number(lot.received_g),
             number(lot.left_g), number(lot.price_per_kg), number(lot.extra_cost), cost, number(lot.moisture),
             number(lot.density), closed, csv_cell(lot.note)});
}

void move_line(std::string& out, const StockMove& m) {
  line(out, {m.created_at, csv_cell(m.bean_name.value_or("")), csv_cell(m.lot_label), m.kind, number(m.grams),
             m.roast_number ? std::to_string(*m.roast_number) : std::string(), number(m.short_g),
             m.undone ? "1" : "", csv_cell(m.note)});
}

}  // namespace

std::string csv_cell(std::string_view text) {
  // A leading =, +, - or @ would make a spreadsheet evaluate the cell.
  const bool formula = !text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos;
  std::string cell = formula ? "'" : "";
  cell += text;
  // The test runs on the prefixed text, so the added quote mark ends up inside the quoted cell:
  // =A1,B1 becomes "'=A1,B1", while =A1 becomes '=A1 without quoting.
  if (cell.find_first_of(",\"\n") == std::string::npos) return cell;
  std::string quoted(1, '"');
  quoted += data::csv_quote(cell);
  quoted += '"';
  return quoted;
}

AppResult<std::string> stock_csv(const Db& db, bool english) {
  std::map<std::string, std::string, std::less<>> names;
  for (auto& bean : TRY(beans::list_beans(db))) names.emplace(bean.id, bean.info.name);
  const auto lots = TRY(list_lots(db, std::nullopt, true));
  const auto moves = TRY(list_moves(db, std::nullopt, std::nullopt, kAllMoves));

  std::string out(english ? kLotsEn : kLotsZh);
  for (const Lot& lot : lots) lot_line(out, lot, names);
  out += '\n';
  out += english ? kMovesEn : kMovesZh;
  for (const StockMove& m : moves) move_line(out, m);
  return out;
}

}  // namespace zuvod::stock
