// Exact comparison of kernel results of every value type: integers by value;
// floating values by value and sign (so +0 and -0 differ), any NaN matching any
// NaN; complex values part by part. Failures print complex values in the
// library's own text (kernels/ComplexText.h).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <type_traits>
#include <vector>

#include "kernels/Complex.h"
#include "kernels/ComplexText.h"

namespace quarn {

// Pairs without a text form of their own (Complex<int>, Complex<Complex<T>>, the
// outputs of create_complex) print as "(re, im)".
template <class T, std::enable_if_t<!std::is_same<T, float>::value && !std::is_same<T, double>::value, int> = 0>
std::ostream& operator<<(std::ostream& out, const Complex<T>& z) {
  return out << "(" << z.re << ", " << z.im << ")";
}

namespace test {

template <class T>
bool sameValue(const T& a, const T& b) {
  if constexpr (std::is_floating_point<T>::value) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
  } else {
    return a == b;
  }
}
template <class T>
bool sameValue(const Complex<T>& a, const Complex<T>& b) {
  return sameValue(a.re, b.re) && sameValue(a.im, b.im);
}

template <class T>
testing::AssertionResult sameValues(const std::vector<T>& got, const std::vector<T>& expected) {
  if (got.size() != expected.size()) {
    return testing::AssertionFailure() << "size " << got.size() << ", expected " << expected.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!sameValue(got[i], expected[i])) {
      return testing::AssertionFailure() << "element " << i << " is " << got[i] << ", expected " << expected[i];
    }
  }
  return testing::AssertionSuccess();
}

template <class T>
testing::AssertionResult sameScalar(const T& got, const T& expected) {
  if (sameValue(got, expected)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got " << got << ", expected " << expected;
}

}  // namespace test
}  // namespace quarn
