// The one text form of a complex value, for every writer and reader of complex
// matrices. The strict Matrix Market switch (Utils::isStrictMatrixMarket, read
// anew for every value) selects between
//   strict:  re, one blank, im                         "1.5 -2.25"
//   compact: re, the sign of im ('-' when im < 0, else '+'), 'j', |im|
//                                                       "1.5-j2.25"
// Each part is written as the stream writes a double with its current flags and
// precision; nothing is added before or after the value.
#pragma once

#include <iosfwd>
#include <type_traits>

#include "kernels/Complex.h"

namespace quarn {

// The part types that have a text form.
template <class T>
using IfComplexTextPart = std::enable_if_t<std::is_same<T, float>::value || std::is_same<T, double>::value, int>;

template <class T, IfComplexTextPart<T> = 0>
std::ostream& operator<<(std::ostream& os, const Complex<T>& z);

// Reads one value in the form the switch selects. Compact: re, then an optional
// sign on the same line, blanks, 'j' or 'i', blanks and the magnitude; a real
// part not followed by a sign on its line is (re, 0) and what follows stays in
// the stream, also at its end. Any other letter after the sign fails the stream (failbit), as does a
// number that does not parse.
template <class T, IfComplexTextPart<T> = 0>
std::istream& operator>>(std::istream& is, Complex<T>& z);

extern template std::ostream& operator<<(std::ostream&, const Complex<float>&);
extern template std::ostream& operator<<(std::ostream&, const Complex<double>&);
extern template std::istream& operator>>(std::istream&, Complex<float>&);
extern template std::istream& operator>>(std::istream&, Complex<double>&);

}  // namespace quarn
