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
#include <cstring>
#include <istream>
#include <limits>
#include <string>
#include <vector>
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
  Cursor(const char* begin, const char* stop) : p(begin), end(stop) {}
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

// The lines of a stream, read in large blocks (a line at a time through
// std::getline costs several times the parsing). A line longer than the block
// grows it, so memory follows the longest line read. Once done, release()
// seeks the stream back to just after the last line handed out (when the
// stream can seek), so the caller's stream is where a line reader would be.
class LineReader {
 public:
  explicit LineReader(std::istream& is) : is_(is), buffer_(1 << 16) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its '\n' in [begin, end), valid until the next call;
  // false at the end of input.
  bool next(const char*& begin, const char*& end) {
    for (;;) {
      const char* from = buffer_.data() + pos_;
      const void* newline = std::memchr(from, '\n', len_ - pos_);
      if (newline != nullptr) {
        begin = from;
        end = static_cast<const char*>(newline);
        pos_ = static_cast<std::size_t>(end - buffer_.data()) + 1;
        return true;
      }
      if (atEof_) {
        if (pos_ == len_) return false;
        begin = from;
        end = buffer_.data() + len_;
        pos_ = len_;
        return true;
      }
      std::memmove(buffer_.data(), from, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
      if (len_ == buffer_.size()) buffer_.resize(2 * buffer_.size());
      is_.read(buffer_.data() + len_, static_cast<std::streamsize>(buffer_.size() - len_));
      const std::streamsize got = is_.gcount();
      len_ += static_cast<std::size_t>(got);
      if (got == 0 || is_.eof()) atEof_ = true;
      if (is_.bad()) atEof_ = true;
    }
  }

  // Gives the unread rest of the block back to the stream.
  void release() {
    const std::size_t rest = len_ - pos_;
    const bool ended = atEof_ && rest == 0;
    is_.clear(is_.rdstate() & std::ios::badbit);
    if (rest > 0) is_.seekg(-static_cast<std::streamoff>(rest), std::ios::cur);
    if (ended) is_.setstate(std::ios::eofbit);
    len_ = pos_ = 0;
  }

 private:
  std::istream& is_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, len_ = 0;
  bool atEof_ = false;
};

// The short decimal text most files hold ("-1.000000e+00", "12"), read
// exactly: at most 19 significant digits whose value is below 2^53, scaled by a
// power of ten up to 22, is one correctly rounded multiplication or division
// of two exact doubles. False (nothing consumed) for any other text.
inline bool readShortDecimal(const char*& p, const char* end, double& out) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* q = p;
  const bool negative = q != end && *q == '-';
  if (negative) ++q;
  unsigned long long mantissa = 0;
  int digits = 0, scale = 0;
  bool any = false;
  for (; q != end && isDigit(*q); ++q, any = true) {
    if (digits == 0 && *q == '0') continue;
    if (++digits > 19) return false;
    mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
  }
  if (q != end && *q == '.') {
    for (++q; q != end && isDigit(*q); ++q, any = true) {
      --scale;
      if (digits == 0 && *q == '0') continue;
      if (++digits > 19) return false;
      mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
    }
  }
  if (!any) return false;
  if (q != end && (*q == 'e' || *q == 'E')) {
    const char* e = q + 1;
    const bool negativeExponent = e != end && *e == '-';
    if (e != end && (*e == '-' || *e == '+')) ++e;
    if (e != end && isDigit(*e)) {
      int exponent = 0;
      for (; e != end && isDigit(*e); ++e) {
        if (exponent > 1000) return false;
        exponent = exponent * 10 + (*e - '0');
      }
      scale += negativeExponent ? -exponent : exponent;
      q = e;
    }
  }
  if (mantissa > (1ULL << 53) || scale < -22 || scale > 22) return false;
  double value = static_cast<double>(mantissa);
  value = scale < 0 ? value / kPow10[-scale] : value * kPow10[scale];
  out = negative ? -value : value;
  p = q;
  return true;
}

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
  if constexpr (std::is_integral<T>::value) {
    // Up to 18 digits cannot overflow; longer numbers go to from_chars.
    const char* e = digits;
    unsigned long long magnitude = 0;
    for (; e != c.end && isDigit(*e) && e - digits < 18; ++e) magnitude = magnitude * 10 + static_cast<unsigned>(*e - '0');
    if (e == c.end || !isDigit(*e)) {
      const long long value = digits != q ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
      if (value < static_cast<long long>(std::numeric_limits<T>::min()) ||
          value > static_cast<long long>(std::numeric_limits<T>::max())) {
        return false;
      }
      out = static_cast<T>(value);
      c.p = e;
      return true;
    }
  }
  if constexpr (std::is_same<T, double>::value) {
    if (readShortDecimal(q, c.end, out)) {
      c.p = q;
      return true;
    }
  }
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
