// Element arithmetic of the dense block kernels, one spelling for every value
// type. Integer instances wrap around in two's complement (through the unsigned
// type, so overflow is defined rather than undefined behaviour); floating-point
// and complex values use their own operators, evaluated as written.
#pragma once

#include <math.h>

#include <type_traits>

#include "kernels/Complex.h"
#include "kernels/ValueOps.h"

namespace quarn {
namespace matarith {

// Sums, differences, products and sign changes wrap for integers, as the vector
// kernels' do; the sign change of a complex value flips both parts on their own,
// so an infinite part never turns its partner into NaN.
using vops::add;
using vops::mul;
using vops::neg;
using vops::sub;

// a / b for b != 0. Integers truncate toward zero; the one quotient that traps
// on the host (the most negative value by -1) wraps like the other operations.
// Complex values use the library's quotient (Complex.h), accurate to a few ulps
// wherever the quotient is representable; a zero b gives NaN in both parts. A
// real b (imaginary part 0) divides each part of a as the real quotient does,
// so real data factorise exactly as in the real type, exact zero pivots
// included.
template <class T>
QUARN_HOST_DEVICE inline T div(const T& a, const T& b) {
  if constexpr (std::is_integral<T>::value) {
    return vops::div(a, b);
  } else if constexpr (IsComplex<T>::value) {
    return b.im == 0 && b.re != 0 ? vops::divideParts(a, b.re) : a / b;
  } else {
    return a / b;
  }
}

// 1 / a. The integer reciprocal truncates (1 for 1, -1 for -1, 0 otherwise) and is
// formed without a division, so a zero gives 0 instead of a trap.
template <class T>
QUARN_HOST_DEVICE inline T reciprocal(const T& a) {
  if constexpr (std::is_integral<T>::value) {
    return a == T(1) || a == T(-1) ? a : T(0);
  } else {
    return div(T(1), a);
  }
}

// s + |a|^p for a running p-norm sum s of real type R: float keeps single
// precision, integers go through double and truncate back (saturating).
template <class R>
QUARN_HOST_DEVICE inline R normTerm(R s, R magnitude, R p) {
  return vops::addPower(s, magnitude, p);
}

// s^(1/p), always with the double-precision power function.
template <class R>
QUARN_HOST_DEVICE inline R normRoot(R s, R p) {
  const double root = ::pow(static_cast<double>(s), 1.0 / static_cast<double>(p));
  if constexpr (std::is_integral<R>::value) {
    return vops::truncateTo<R>(root);
  } else {
    return static_cast<R>(root);
  }
}

}  // namespace matarith
}  // namespace quarn
