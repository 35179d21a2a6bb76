// Helpers of the distributed CSR matrix tests: the twelve template sets,
// matrices from host CSR arrays on any device, and their contents read back
// to the host as dense row-major values.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "mat/CSRMatrixTesting.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrixTesting.h"

namespace quarn {
namespace test {

using AllParCSRMatrices =
    testing::Types<ParCSRMatrixT<float, long, int>, ParCSRMatrixT<double, long, int>,
                   ParCSRMatrixT<Complex<float>, long, int>, ParCSRMatrixT<Complex<double>, long, int>,
                   ParCSRMatrixT<int, long, int>, ParCSRMatrixT<long, long, int>, ParCSRMatrixT<float, int, int>,
                   ParCSRMatrixT<double, int, int>, ParCSRMatrixT<Complex<float>, int, int>,
                   ParCSRMatrixT<Complex<double>, int, int>, ParCSRMatrixT<int, int, int>,
                   ParCSRMatrixT<long, int, int>>;

template <class V, class G, class L>
struct ValueOf<ParCSRMatrixT<V, G, L>> {
  using type = V;
};

template <class M>
struct GlobalOf;
template <class V, class G, class L>
struct GlobalOf<ParCSRMatrixT<V, G, L>> {
  using type = G;
};

// The values of a list of doubles in type V.
template <class V>
std::vector<V> vals(const std::vector<double>& re) {
  std::vector<V> out;
  for (double r : re) out.push_back(val<V>(r));
  return out;
}

// A distributed matrix whose only block is the given CSR arrays (world
// communicator), on device.
template <class M>
M makeParCsr(int rows, int cols, const std::vector<int>& rowPtr, const std::vector<int>& col,
             const std::vector<ValueT<M>>& val, const Device& device = Device(0, 0)) {
  M m;
  m.createSeq(makeCsr<ValueT<M>>(rows, cols, rowPtr, col, val, device), kWorld);
  return m;
}

// A local CSR matrix as dense row-major host values.
template <class V>
std::vector<V> denseOf(const CSR<V>& m, int rows, int cols) {
  std::vector<V> out(static_cast<std::size_t>(rows) * cols, V(0));
  const HostCsr<V> h = host(m);
  for (int i = 0; i + 1 < static_cast<int>(h.rowPtr.size()); ++i) {
    for (int p = h.rowPtr[i]; p < h.rowPtr[i + 1]; ++p) out[static_cast<std::size_t>(i) * cols + h.col[p]] = h.val[p];
  }
  return out;
}

// The whole distributed matrix (one process: block 0) as dense host values.
template <class M>
std::vector<ValueT<M>> denseOf(const M& m) {
  return denseOf(m.getLocalMatrix(0), static_cast<int>(m.getRows()), static_cast<int>(m.getCols()));
}

}  // namespace test
}  // namespace quarn
