// Fixtures of the smoothed-aggregation tests: small level matrices on any
// device, transfers made by name, dense host images of local and distributed
// matrices, and the dense reference (I - omega D_F^-1 A_F) P_tent.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/ComponentTesting.h"
#include "mat/ParCSRMatrixTesting.h"
#include "precond/LevelTransferOpsSA.h"
#include "utils/TestCase.h"

namespace quarn {
namespace test {

template <class V>
using SaCsr = Csr<V>;
template <class V>
using Ops = LevelTransferOps_SA<V, long, int>;
using cplx = std::complex<double>;

template <class V>
cplx cx(const V& v) {
  if constexpr (IsComplex<V>::value) {
    return cplx(static_cast<double>(v.re), static_cast<double>(v.im));
  } else {
    return cplx(static_cast<double>(v), 0);
  }
}

// A transfer made through its factory with the given parameter value.
template <class V>
std::shared_ptr<Transfer<V>> makeTransfer(const std::string& name, const json& params = json()) {
  return make<Transfer<V>>(name, params);
}

// A matrix from host CSR arrays given as doubles (complex: imaginary parts in im).
template <class V>
SaCsr<V> fromArrays(int rows, int cols, const std::vector<int>& rowPtr, const std::vector<int>& col,
                    const std::vector<double>& re, const Device& device,
                    const std::vector<double>& im = std::vector<double>()) {
  std::vector<V> v;
  for (std::size_t k = 0; k < re.size(); ++k) v.push_back(val<V>(re[k], im.empty() ? 0 : im[k]));
  return makeParCsr<SaCsr<V>>(rows, cols, rowPtr, col, v, device);
}

// The 2-D (dim 2) or 3-D Poisson matrix of N points per direction from
// "PoissonFDM" (generated in double, which every build registers), on device.
template <class V>
SaCsr<V> poisson(int N, const Device& device, int dim = 2) {
  auto problem = TestCaseT<double, long, int>::getFactory().createRequired(
      {{"testcase_type", "PoissonFDM"}, {"PoissonFDM_params", {{"dim", dim}, {"N", N}}}});
  SaCsr<double> A;
  ParMatrixT<double, long, int> x, b;
  problem->generate(A, x, b);
  const HostCsr<double> h = host(A.getLocalMatrix(0));
  return fromArrays<V>(static_cast<int>(A.getRows()), static_cast<int>(A.getCols()), h.rowPtr, h.col, h.val, device);
}

// Dense row-major host image of a local matrix with its own shape.
template <class V>
std::vector<cplx> dense(const CSRMatrixT<V, int>& m, int rows, int cols) {
  std::vector<cplx> out(static_cast<std::size_t>(rows) * cols);
  if (m.getNnzs() == 0) return out;
  const HostCsr<V> h = host(m);
  for (int i = 0; i < rows; ++i) {
    for (int p = h.rowPtr[i]; p < h.rowPtr[i + 1]; ++p) {
      out[static_cast<std::size_t>(i) * cols + h.col[p]] += cx(h.val[p]);
    }
  }
  return out;
}

// Dense host image of a distributed matrix (one process: block 0).
template <class V>
std::vector<cplx> dense(const SaCsr<V>& m) {
  return dense(m.getLocalMatrix(0), static_cast<int>(m.getRows()), static_cast<int>(m.getCols()));
}

// A small random square matrix with a stored positive diagonal and a few
// off-diagonal entries per row (complex types: imaginary parts too).
template <class V>
SaCsr<V> randomMatrix(int n, unsigned seed, const Device& device) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-1, 1);
  std::uniform_int_distribution<int> column(0, n - 1);
  std::vector<int> rowPtr{0}, col;
  std::vector<double> re, im;
  for (int i = 0; i < n; ++i) {
    std::vector<int> cols{i};
    for (int k = 0; k < 3; ++k) {
      const int c = column(gen);
      if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
    }
    for (int c : cols) {
      col.push_back(c);
      re.push_back(c == i ? 1.5 + value(gen) : value(gen));
      im.push_back(c == i ? 0 : value(gen));
    }
    rowPtr.push_back(static_cast<int>(col.size()));
  }
  return fromArrays<V>(n, n, rowPtr, col, re, device, IsComplex<V>::value ? im : std::vector<double>());
}

// The dense smoothed prolongation of A (dense n x n, every diagonal stored)
// for the strength flags strong (dense, 1 = strong) and the aggregate ids:
// row i = (1 - omega) P_tent(i, :) - omega sum_strong a_ij / d_F(i) P_tent(j, :),
// with d_F(i) = a_ii + the weak sum of row i over stored off-diagonal entries
// (present marks them) and factor 0 for d_F(i) = 0.
inline std::vector<cplx> smoothedReference(int n, int naggr, const std::vector<cplx>& A,
                                           const std::vector<bool>& present, const std::vector<int>& strong,
                                           const std::vector<int>& aggr, double omega) {
  std::vector<cplx> P(static_cast<std::size_t>(n) * naggr);
  auto pt = [&](int j, int c) { return aggr[j] == c ? 1.0 : 0.0; };
  for (int i = 0; i < n; ++i) {
    cplx dF = A[i * n + i];
    for (int j = 0; j < n; ++j) {
      if (j != i && present[i * n + j] && strong[i * n + j] == 0) dF += A[i * n + j];
    }
    for (int c = 0; c < naggr; ++c) {
      cplx v = (1 - omega) * pt(i, c);
      for (int j = 0; j < n; ++j) {
        if (j != i && strong[i * n + j] != 0 && dF != cplx(0)) v += -omega * A[i * n + j] / dF * pt(j, c);
      }
      P[static_cast<std::size_t>(i) * naggr + c] = v;
    }
  }
  return P;
}

// Equal within the value type's rounding (relative to max(1, |a|, |b|)).
template <class V>
void expectNear(const std::vector<cplx>& got, const std::vector<cplx>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  const double tol = std::is_same<RealType<V>, float>::value ? 1e-5 : 1e-12;
  for (std::size_t k = 0; k < got.size(); ++k) {
    const double scale = std::max({1.0, std::abs(got[k]), std::abs(want[k])});
    EXPECT_LE(std::abs(got[k] - want[k]), tol * scale) << what << " at " << k << ": " << got[k] << " vs " << want[k];
  }
}

}  // namespace test
}  // namespace quarn
