// Fixtures of the relaxation and list tests: small matrices and vectors on any
// device, and comparisons to hand-computed values within the value type's
// rounding (components by name and the model matrices: common/ComponentTesting.h).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/ComponentTesting.h"
#include "mat/ParCSRAlgebraTesting.h"

namespace quarn {
namespace test {

// [[2, 1], [1, 2]].
template <class V>
Csr<V> twoByTwo(const Device& device) {
  return makeParCsr<Csr<V>>(2, 2, {0, 2, 4}, {0, 1, 0, 1}, vals<V>({2, 1, 1, 2}), device);
}

// diag(d) stored as a CSR matrix.
template <class V>
Csr<V> diagonal(const std::vector<V>& d, const Device& device) {
  const int n = static_cast<int>(d.size());
  std::vector<int> rowPtr, col;
  for (int i = 0; i <= n; ++i) rowPtr.push_back(i);
  for (int i = 0; i < n; ++i) col.push_back(i);
  return makeParCsr<Csr<V>>(n, n, rowPtr, col, d, device);
}

// [[2, 0, 0], [1, 4, 0], [-1, 2, 5]]: A (1, 1, 1) = (2, 5, 6).
template <class V>
Csr<V> lowerTriangular(const Device& device) {
  return makeParCsr<Csr<V>>(3, 3, {0, 1, 3, 6}, {0, 0, 1, 0, 1, 2}, vals<V>({2, 1, 4, -1, 2, 5}), device);
}

// The tridiagonal matrix with row 1's diagonal entry not stored:
// [[4, -1, 0], [-1, ., -1], [0, -1, 4]].
template <class V>
Csr<V> missingDiagonal(const Device& device) {
  return makeParCsr<Csr<V>>(3, 3, {0, 2, 4, 6}, {0, 1, 0, 2, 1, 2}, vals<V>({4, -1, -1, -1, -1, 4}), device);
}

template <class V>
Vec<V> vec(const std::vector<double>& values, const Device& device) {
  return column<Csr<V>>(values, device);
}
template <class V>
Vec<V> vecOf(const std::vector<V>& values, const Device& device) {
  return makeParMatrix<Vec<V>>(static_cast<int>(values.size()), 1, values, device);
}

// The rounding a few sweeps on small systems stay within.
template <class V>
double tolerance() {
  return sizeof(RealType<V>) == sizeof(float) ? 2e-5 : 1e-12;
}

template <class V>
double re(const V& v) {
  if constexpr (IsComplex<V>::value) return v.re; else return static_cast<double>(v);
}
template <class V>
double im(const V& v) {
  if constexpr (IsComplex<V>::value) return v.im; else return 0.0 * static_cast<double>(v);
}

// Every element of x within tol of want (both parts of complex values).
template <class V>
void expectValuesOf(const Vec<V>& x, const std::vector<V>& want, double tol = tolerance<V>()) {
  const std::vector<V> got = valuesOf(x);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(re(got[i]), re(want[i]), tol) << "element " << i;
    EXPECT_NEAR(im(got[i]), im(want[i]), tol) << "element " << i;
  }
}
template <class V>
void expectValues(const Vec<V>& x, const std::vector<double>& want, double tol = tolerance<V>()) {
  expectValuesOf<V>(x, vals<V>(want), tol);
}

}  // namespace test
}  // namespace quarn
