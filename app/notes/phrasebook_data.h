// The built-in phrasebook text and its term vocabulary (one term a line),
// compiled in from the front end's notes folder.
#pragma once

#include <string_view>

namespace zuvod::phrasebook {

std::string_view book_text();
std::string_view terms_text();

}  // namespace zuvod::phrasebook
