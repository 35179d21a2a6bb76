// Fixtures of the relaxation and list tests: small matrices and vectors on any
// device, components made by name through their factories, and comparisons
// to hand-computed values within the value type's rounding.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/Factory.h"
#include "mat/ParCSRAlgebraTesting.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSmoother.h"
#include "operators/ParSolver.h"

namespace quarn {
namespace test {

using json = nlohmann::json;

template <class V>
using Csr = ParCSRMatrixT<V, long, int>;
template <class V>
using Vec = ParMatrixT<V, long, int>;
template <class V>
using Smoother = ParSmootherT<V, long, int>;
template <class V>
using Precond = ParPreconditionerT<V, long, int>;
template <class V>
using Solver = ParSolverT<V, long, int>;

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

// The 5-point Laplacian of an m x m grid (m^2 rows).
template <class V>
Csr<V> poisson2d(int m, const Device& device) {
  std::vector<int> rowPtr{0}, col;
  std::vector<double> val;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) {
      const int row = i * m + j;
      const auto add = [&](int c, double v) {
        col.push_back(c);
        val.push_back(v);
      };
      if (i > 0) add(row - m, -1);
      if (j > 0) add(row - 1, -1);
      add(row, 4);
      if (j + 1 < m) add(row + 1, -1);
      if (i + 1 < m) add(row + m, -1);
      rowPtr.push_back(static_cast<int>(col.size()));
    }
  }
  return makeParCsr<Csr<V>>(m * m, m * m, rowPtr, col, vals<V>(val), device);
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

// ||b - A x|| / ||b|| in double, through the library's own product.
template <class V>
double relativeResidual(Csr<V>& A, const Vec<V>& x, const Vec<V>& b) {
  return static_cast<double>(Vec<V>::residual(A, x, b)) / static_cast<double>(Vec<V>::normL2(b));
}

// The factory entry {key: name, name_params: params} (no params member when null).
template <class Base>
json entry(const std::string& name, const json& params = json()) {
  json e = {{Base::getFactory().key, name}};
  if (!params.is_null()) e[name + "_params"] = params;
  return e;
}

// A component made by name through Base's factory; an unknown name fails.
template <class Base>
std::shared_ptr<Base> make(const std::string& name, const json& params = json()) {
  return Base::getFactory().createRequired(entry<Base>(name, params));
}

}  // namespace test
}  // namespace quarn
