// Numbers of one Matrix Market text line, read in place for the coordinate and
// the array readers. A value never reaches past its line: what a line holds
// after a value is left for the caller to check, and nothing is carried over
// to the next line.
//
// Numbers read as the stream reads them: an optional sign, digits with an
// optional point and exponent; "inf", "nan" and hexadecimal text are refused,
// as is a value beyond its type's range. A complex value is read in either
// layout, whatever the strict switch says:
//   standard: re, blanks, im                          "1.5 -2.25"
//   compact:  re, the sign of im, 'j' or 'i', |im|     "1.5-j2.25" (blanks allowed
//             around the sign and the letter)
#pragma once

#include <charconv>
#include <string>
#include <system_error>
#include <type_traits>

#include "kernels/Complex.h"

namespace quarn {
namespace mmtext {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A position in one line of text; end is one past its last character.
struct Cursor {
  const char* p;
  const char* end;

  explicit Cursor(const std::string& line) : p(line.data()), end(line.data() + line.size()) {}
  void skipBlanks() {
    while (p != end && isBlank(*p)) ++p;
  }
  // True when only blanks are left on the line.
  bool atLineEnd() {
    skipBlanks();
    return p == end;
  }
  // True when the last number ended a word (a blank or the line end follows).
  bool atWordEnd() const { return p == end || isBlank(*p); }
};

// One number of type T (an integer or a floating type) after blanks; false
// (cursor unspecified) when none is there or it does not fit T.
template <class T>
bool readNumber(Cursor& c, T& out) {
  c.skipBlanks();
  const char* q = c.p;
  if (q != c.end && *q == '+') ++q;  // from_chars takes '-' only
  const char* digits = q != c.end && *q == '-' && q == c.p ? q + 1 : q;
  if (digits == c.end) return false;
  if (!isDigit(*digits) && !(std::is_floating_point<T>::value && *digits == '.')) return false;
  std::from_chars_result r;
  if constexpr (std::is_floating_point<T>::value) {
    r = std::from_chars(q, c.end, out, std::chars_format::general);
  } else {
    r = std::from_chars(q, c.end, out);
  }
  if (r.ec != std::errc()) return false;
  c.p = r.ptr;
  return true;
}

// One number that must end its word ("1x" and "1.5" for an integer are refused).
template <class T>
bool readWord(Cursor& c, T& out) {
  return readNumber(c, out) && c.atWordEnd();
}

// A complex value in either layout. bareReal allows a real part alone (the
// line ends after it), read as (re, 0).
template <class T>
bool readComplex(Cursor& c, Complex<T>& z, bool bareReal) {
  T re = 0, im = 0;
  if (!readNumber(c, re)) return false;
  const char* afterRe = c.p;
  c.skipBlanks();
  if (c.p != c.end && (*c.p == '+' || *c.p == '-')) {
    // The compact layout when a letter follows the sign; otherwise the sign
    // begins the standard layout's imaginary part.
    Cursor letter = c;
    ++letter.p;
    letter.skipBlanks();
    if (letter.p != letter.end && (*letter.p == 'j' || *letter.p == 'i')) {
      ++letter.p;
      letter.skipBlanks();
      if (letter.p == letter.end || *letter.p == '-' || *letter.p == '+') return false;
      T magnitude = 0;
      if (!readWord(letter, magnitude)) return false;
      z = Complex<T>(re, *c.p == '-' ? -magnitude : magnitude);
      c = letter;
      return true;
    }
  }
  if (c.p == c.end) {
    if (!bareReal) return false;
    z = Complex<T>(re, 0);
    return true;
  }
  if (c.p == afterRe) return false;  // the real part did not end its word
  if (!readWord(c, im)) return false;
  z = Complex<T>(re, im);
  return true;
}

}  // namespace mmtext
}  // namespace quarn
