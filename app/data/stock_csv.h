// The green stock as one CSV text: the lots table, an empty line, the
// moves table. The caller adds the byte-order mark and writes the file.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "app/store/db.h"

namespace zuvod::stock {

// Header lines in English when `english`, else in Chinese; LF line ends.
AppResult<std::string> stock_csv(const Db& db, bool english);

// A text cell: quoted when it holds a comma, a double quote or a line feed.
// A text a spreadsheet would run as a formula gets a leading "'".
std::string csv_cell(std::string_view text);

}  // namespace zuvod::stock
