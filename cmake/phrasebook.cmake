# The built-in phrasebook and its term vocabulary live as plain text in the
# front end's notes folder, where the page's preview can import them too;
# the back end gets the same bytes compiled in.

set(ZUVOD_PHRASEBOOK_FILES ${CMAKE_SOURCE_DIR}/web/src/notes/phrasebook.txt
                           ${CMAKE_SOURCE_DIR}/web/src/notes/phrase_terms.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZUVOD_PHRASEBOOK_FILES})

function(zuvod_char_array file out)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

if(TARGET zuvod_app)
  list(GET ZUVOD_PHRASEBOOK_FILES 0 book_file)
  list(GET ZUVOD_PHRASEBOOK_FILES 1 terms_file)
  zuvod_char_array(${book_file} book_bytes)
  zuvod_char_array(${terms_file} terms_bytes)
  set(ZUVOD_PHRASEBOOK_SOURCE ${CMAKE_BINARY_DIR}/generated/phrasebook_data.cpp)
  file(GENERATE OUTPUT ${ZUVOD_PHRASEBOOK_SOURCE} CONTENT
"// Generated from web/src/notes/phrasebook.txt and phrase_terms.txt.
#include \"app/notes/phrasebook_data.h\"

namespace zuvod::phrasebook {
namespace {
constexpr char kBook[] = {${book_bytes}};
constexpr char kTerms[] = {${terms_bytes}};
}  // namespace
std::string_view book_text() { return std::string_view(kBook, sizeof kBook); }
std::string_view terms_text() { return std::string_view(kTerms, sizeof kTerms); }
}  // namespace zuvod::phrasebook
")
  target_sources(zuvod_app PRIVATE ${ZUVOD_PHRASEBOOK_SOURCE})
endif()
