// Fixtures of the structure-operation tests: a small CSR matrix whose values are
// distinct and exact in every value type, as it stands and behind a shifted row
// pointer.
#pragma once

#include <type_traits>

#include "kernels/CsrTesting.h"

namespace quarn {
namespace test {

// Value k of the fixtures, exact in every value type and distinct for distinct k:
// 3k - 7 for integers, a quarter of it for floating types, and for complex types
// that real part with the negative imaginary part -(k + 1) / 2.
template <class V>
V fixtureValue(int k) {
  if constexpr (std::is_integral<V>::value) {
    return V(3 * k - 7);
  } else if constexpr (std::is_floating_point<V>::value) {
    return V(3 * k - 7) / V(4);
  } else {
    using T = decltype(V().re);
    return V(T(3 * k - 7) / T(4), -T(k + 1) / T(2));
  }
}

// The 4 x 5 fixture: unsorted rows, a column stored twice in row 0, an empty row 1.
//   row 0: (3, v0) (1, v1) (3, v2);  row 1: -;  row 2: (4, v3) (0, v4);  row 3: (2, v5) (0, v6) (4, v7)
template <class V, class I>
HostCsr<V, I> fixture4x5() {
  HostCsr<V, I> a;
  a.nrows = 4;
  a.ncols = 5;
  a.ptr = {0, 3, 3, 5, 8};
  a.col = {3, 1, 3, 4, 0, 2, 0, 4};
  for (int k = 0; k < 8; ++k) a.val.push_back(fixtureValue<V>(k));
  return a;
}

// The same matrix behind two entries that belong to no row: its row pointer
// starts at 2, as a view into a larger array does.
template <class V, class I>
HostCsr<V, I> shiftedFixture4x5() {
  HostCsr<V, I> a = fixture4x5<V, I>();
  for (I& p : a.ptr) p += 2;
  a.col.insert(a.col.begin(), {1, 2});
  a.val.insert(a.val.begin(), {fixtureValue<V>(20), fixtureValue<V>(21)});
  return a;
}

}  // namespace test
}  // namespace quarn
