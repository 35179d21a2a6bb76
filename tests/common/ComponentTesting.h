// What the solver, preconditioner and level-transfer tests share: the names of
// the instance they run (long global, int local indices), components made by
// name through their factories, the model matrices on any device, and the
// residual of a solution.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mat/ParCSRMatrix.h"
#include "mat/ParCSRMatrixTesting.h"
#include "mat/ParMatrix.h"
#include "operators/ParLevelTransfer.h"
#include "operators/ParMatrixFree.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSmoother.h"
#include "operators/ParSolver.h"
#include "utils/Factory.h"

namespace quarn {
namespace test {

using json = nlohmann::json;

template <class V>
using Csr = ParCSRMatrixT<V, long, int>;
template <class V>
using Vec = ParMatrixT<V, long, int>;
template <class V>
using Op = ParMatrixFreeT<V, long, int>;
template <class V>
using Solver = ParSolverT<V, long, int>;
template <class V>
using Precond = ParPreconditionerT<V, long, int>;
template <class V>
using Smoother = ParSmootherT<V, long, int>;
template <class V>
using Transfer = ParLevelTransferT<V, long, int>;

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

// tridiag(-1, 2, -1) of n rows, the 1-D Laplacian (SPD); with reversed the
// columns of each row are stored in descending order.
template <class V>
Csr<V> laplace1d(int n, const Device& device, bool reversed = false) {
  std::vector<int> rowPtr{0}, col;
  std::vector<double> val;
  for (int i = 0; i < n; ++i) {
    std::vector<std::pair<int, double>> row;
    if (i > 0) row.push_back({i - 1, -1});
    row.push_back({i, 2});
    if (i + 1 < n) row.push_back({i + 1, -1});
    if (reversed) std::reverse(row.begin(), row.end());
    for (const auto& e : row) {
      col.push_back(e.first);
      val.push_back(e.second);
    }
    rowPtr.push_back(static_cast<int>(col.size()));
  }
  return makeParCsr<Csr<V>>(n, n, rowPtr, col, vals<V>(val), device);
}

// The 5-point operator of an m x m grid (m^2 rows, SPD), coupled by 1 along the
// grid's rows and by eps across them: kron(I, L1) + eps kron(L1, I) with
// L1 = tridiag(-1, 2, -1); columns ascending.
template <class V>
Csr<V> anisotropic2d(int m, double eps, const Device& device) {
  std::vector<int> rowPtr{0}, col;
  std::vector<double> val;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) {
      const int row = i * m + j;
      const auto add = [&](int c, double v) {
        col.push_back(c);
        val.push_back(v);
      };
      if (i > 0) add(row - m, -eps);
      if (j > 0) add(row - 1, -1);
      add(row, 2 + 2 * eps);
      if (j + 1 < m) add(row + 1, -1);
      if (i + 1 < m) add(row + m, -eps);
      rowPtr.push_back(static_cast<int>(col.size()));
    }
  }
  return makeParCsr<Csr<V>>(m * m, m * m, rowPtr, col, vals<V>(val), device);
}

// The 5-point Laplacian of an m x m grid (m^2 rows, SPD), columns ascending.
template <class V>
Csr<V> poisson2d(int m, const Device& device) {
  return anisotropic2d<V>(m, 1.0, device);
}

// ||b - A x|| / ||b|| in double, through the library's own product.
template <class V>
double relativeResidual(Op<V>& A, const Vec<V>& x, const Vec<V>& b) {
  return static_cast<double>(Vec<V>::residual(A, x, b)) / static_cast<double>(Vec<V>::normL2(b));
}

}  // namespace test
}  // namespace quarn
