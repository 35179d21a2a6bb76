#include "kernels/ComplexText.h"

#include <cctype>
#include <cmath>
#include <istream>
#include <ostream>

#include "utils/Utils.h"

namespace quarn {

template <class T, IfComplexTextPart<T>>
std::ostream& operator<<(std::ostream& os, const Complex<T>& z) {
  // float parts are widened, which writes the same text as the stream's float insertion
  const double re = z.re, im = z.im;
  if (Utils::isStrictMatrixMarket()) return os << re << ' ' << im;
  return os << re << (im < 0 ? '-' : '+') << 'j' << std::fabs(im);
}

namespace {

// The next character that is not white space, consumed; EOF at the end of the
// stream. Never fails the stream by itself (reaching the end only sets eofbit).
int nextNonBlank(std::istream& is) {
  std::streambuf* buf = is.rdbuf();
  for (;;) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      is.setstate(std::ios::eofbit);
      return c;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) return c;
  }
}

// Skips blanks up to and including the line end and returns the next
// character, not consumed, or '\n' (consumed) at the line end; EOF (eofbit
// set) at the end of the stream.
int nextBlankOnLine(std::istream& is) {
  std::streambuf* buf = is.rdbuf();
  for (;;) {
    const int c = buf->sgetc();
    if (c == std::char_traits<char>::eof()) {
      is.setstate(std::ios::eofbit);
      return c;
    }
    if (c == '\n') {
      buf->sbumpc();
      return c;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) return c;
    buf->sbumpc();
  }
}

}  // namespace

template <class T, IfComplexTextPart<T>>
std::istream& operator>>(std::istream& is, Complex<T>& z) {
  T re = 0, im = 0;
  if (Utils::isStrictMatrixMarket()) {
    if (is >> re >> im) z = Complex<T>(re, im);
    return is;
  }
  if (!(is >> re)) return is;
  // The sign of an imaginary part belongs to the real part's line.
  const int sign = is.eof() ? std::char_traits<char>::eof() : nextBlankOnLine(is);
  if (sign != '+' && sign != '-') {
    // A real value: what follows belongs to the next value.
    z = Complex<T>(re, 0);
    return is;
  }
  is.rdbuf()->sbumpc();
  const int letter = nextNonBlank(is);
  if (letter != 'j' && letter != 'i') {
    is.setstate(std::ios::failbit);
    return is;
  }
  T magnitude = 0;
  if (!(is >> magnitude)) return is;
  im = sign == '-' ? -magnitude : magnitude;
  z = Complex<T>(re, im);
  return is;
}

template std::ostream& operator<<(std::ostream&, const Complex<float>&);
template std::ostream& operator<<(std::ostream&, const Complex<double>&);
template std::istream& operator>>(std::istream&, Complex<float>&);
template std::istream& operator>>(std::istream&, Complex<double>&);

}  // namespace quarn
