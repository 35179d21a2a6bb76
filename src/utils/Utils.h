// Text, environment and plug-in helpers.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace quarn {

// printf-style formatting into a string of exactly the needed length; an empty
// string when formatting fails.
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The pieces of text between the matches of the regular expression delimiter
// (ECMAScript). An empty trailing piece is dropped; no match gives the whole text.
static inline std::vector<std::string> stringSplit(const std::string& text, const std::string& delimiter) {
  const std::regex pattern(delimiter);
  std::vector<std::string> pieces;
  std::sregex_iterator it(text.begin(), text.end(), pattern), end;
  if (it == end) return {text};
  std::size_t from = 0;
  for (; it != end; ++it) {
    pieces.push_back(text.substr(from, it->position() - from));
    from = it->position() + it->length();
  }
  if (from < text.size()) pieces.push_back(text.substr(from));
  return pieces;
}

namespace Utils {
// True when QUARN_STRICT_MATRIX_MARKET holds the number 1 (read at every call).
bool isStrictMatrixMarket();
// Loads a shared library; its static initialisers register its components.
void loadPlugin(const std::string& path);
}  // namespace Utils

}  // namespace quarn
