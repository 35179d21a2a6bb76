// Text, environment and plug-in helpers.
#pragma once

#include <bitset>
#include <cctype>
#include <cstring>
#include <regex>  // std::regex_error only
#include <string>
#include <vector>

namespace quarn {

// printf-style formatting into a string of exactly the needed length; an empty
// string when formatting fails.
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace split_detail {

// One single-character atom of a delimiter and how often it repeats.
struct Atom {
  std::bitset<256> chars;
  std::size_t min = 1, max = 1;
};

inline void addEscape(std::bitset<256>& set, char c) {
  const auto addIf = [&set](auto pred, bool negate) {
    for (int ch = 0; ch < 256; ++ch) {
      if (static_cast<bool>(pred(static_cast<unsigned char>(ch))) != negate) set.set(ch);
    }
  };
  switch (c) {
    case 't': set.set('\t'); break;
    case 'n': set.set('\n'); break;
    case 'r': set.set('\r'); break;
    case 'f': set.set('\f'); break;
    case 'v': set.set('\v'); break;
    case 'd': case 'D': addIf([](unsigned char ch) { return ch >= '0' && ch <= '9'; }, c == 'D'); break;
    case 's': case 'S': addIf([](unsigned char ch) { return std::strchr(" \t\n\r\f\v", ch) && ch; }, c == 'S'); break;
    case 'w': case 'W':
      addIf([](unsigned char ch) { return std::isalnum(ch) || ch == '_'; }, c == 'W');
      break;
    default:
      // Back references, word boundaries and character codes are not supported.
      if (std::isdigit(static_cast<unsigned char>(c)) || std::strchr("bBcxu", c)) {
        throw std::regex_error(std::regex_constants::error_escape);
      }
      set.set(static_cast<unsigned char>(c));
  }
}

// The delimiter as a sequence of atoms: literal characters, escapes, '.',
// bracket sets, each optionally followed by '*', '+' or '?'. Anything else
// (groups, alternatives, anchors, counted repeats) raises std::regex_error.
inline std::vector<Atom> parse(const std::string& pattern) {
  std::vector<Atom> atoms;
  const std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = pattern[i];
    Atom atom;
    if (c == '(' || c == ')') throw std::regex_error(std::regex_constants::error_paren);
    if (c == '{') throw std::regex_error(std::regex_constants::error_brace);
    if (c == '|' || c == '^' || c == '$') throw std::regex_error(std::regex_constants::error_complexity);
    if (c == '*' || c == '+' || c == '?') throw std::regex_error(std::regex_constants::error_badrepeat);
    if (c == '.') {
      atom.chars.set().reset('\n');
      atom.chars.reset('\r');
    } else if (c == '\\') {
      if (++i == n) throw std::regex_error(std::regex_constants::error_escape);
      addEscape(atom.chars, pattern[i]);
    } else if (c == '[') {
      bool negate = false;
      if (i + 1 < n && pattern[i + 1] == '^') negate = true, ++i;
      for (++i;; ++i) {
        if (i >= n) throw std::regex_error(std::regex_constants::error_brack);
        const char lo = pattern[i];
        if (lo == ']') break;  // also right after '[': the empty set
        if (lo == '\\') {
          if (++i == n) throw std::regex_error(std::regex_constants::error_escape);
          addEscape(atom.chars, pattern[i]);
          continue;
        }
        if (i + 2 < n && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
          const char hi = pattern[i + 2];
          if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(lo)) {
            throw std::regex_error(std::regex_constants::error_range);
          }
          for (int ch = static_cast<unsigned char>(lo); ch <= static_cast<unsigned char>(hi); ++ch) atom.chars.set(ch);
          i += 2;
        } else {
          atom.chars.set(static_cast<unsigned char>(lo));
        }
      }
      if (negate) atom.chars.flip();
    } else {
      atom.chars.set(static_cast<unsigned char>(c));
    }
    if (i + 1 < n && (pattern[i + 1] == '*' || pattern[i + 1] == '+' || pattern[i + 1] == '?')) {
      const char q = pattern[++i];
      atom.min = q == '+' ? 1 : 0;
      atom.max = q == '?' ? 1 : std::string::npos;
      if (i + 1 < n && (pattern[i + 1] == '?' || pattern[i + 1] == '*' || pattern[i + 1] == '+')) {
        throw std::regex_error(std::regex_constants::error_complexity);  // lazy or doubled repeats
      }
    }
    atoms.push_back(atom);
  }
  return atoms;
}

// The end of the first match of atoms[a..] at text[pos..], greedy with
// backtracking as ECMAScript does; npos when none. The recursion is as deep as
// the delimiter has atoms, whatever the length of the text.
inline std::size_t matchAt(const std::vector<Atom>& atoms, std::size_t a, const std::string& text, std::size_t pos,
                           bool notEmpty, std::size_t start) {
  if (a == atoms.size()) return notEmpty && pos == start ? std::string::npos : pos;
  const Atom& atom = atoms[a];
  std::size_t count = 0;
  while (count < atom.max && pos + count < text.size() &&
         atom.chars.test(static_cast<unsigned char>(text[pos + count]))) {
    ++count;
  }
  for (std::size_t k = count + 1; k-- > atom.min;) {
    const std::size_t end = matchAt(atoms, a + 1, text, pos + k, notEmpty, start);
    if (end != std::string::npos) return end;
  }
  return std::string::npos;
}

}  // namespace split_detail

// The pieces of text between the matches of the delimiter, a regular
// expression of single-character atoms (literals, escapes, '.', bracket sets)
// each with an optional '*', '+' or '?', matched as ECMAScript matches it. An
// empty trailing piece is dropped; no match gives the whole text. Other
// expressions raise std::regex_error. Runs in a plain loop, so no length of
// text can exhaust the stack.
static inline std::vector<std::string> stringSplit(const std::string& text, const std::string& delimiter) {
  const std::vector<split_detail::Atom> atoms = split_detail::parse(delimiter);
  std::vector<std::string> pieces;
  std::size_t from = 0, search = 0;
  bool lastEmpty = false, any = false;
  while (search <= text.size()) {
    // After an empty match the next one may not be empty at the same place.
    std::size_t start = search, end = std::string::npos;
    for (; start <= text.size(); ++start) {
      end = split_detail::matchAt(atoms, 0, text, start, lastEmpty && start == search, start);
      if (end != std::string::npos) break;
    }
    if (end == std::string::npos) break;
    any = true;
    pieces.push_back(text.substr(from, start - from));
    from = end;
    lastEmpty = end == start;
    if (lastEmpty && end == text.size()) break;
    search = end;
  }
  if (!any) return {text};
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
