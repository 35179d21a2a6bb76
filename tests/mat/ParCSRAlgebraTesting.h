// Fixtures and host references of the distributed CSR algebra tests.
#pragma once

#include <vector>

#include "mat/ParCSRMatrixTesting.h"

namespace quarn {
namespace test {

template <class M>
using VectorOf = ParMatrixT<ValueT<M>, typename GlobalOf<M>::type, int>;

// T = [[4, -1, 0], [-1, 4, -1], [0, -1, 4]].
template <class M>
M tridiagonal(const Device& device) {
  return makeParCsr<M>(3, 3, {0, 2, 5, 7}, {0, 1, 0, 1, 2, 1, 2}, vals<ValueT<M>>({4, -1, -1, 4, -1, -1, 4}), device);
}

// A column vector of the given values on device.
template <class M>
VectorOf<M> column(const std::vector<double>& values, const Device& device) {
  return makeParMatrix<VectorOf<M>>(static_cast<int>(values.size()), 1, vals<ValueT<M>>(values), device);
}

// The dense product of row-major m x n and n x k arrays.
template <class V>
std::vector<V> denseProduct(const std::vector<V>& a, const std::vector<V>& b, int m, int n, int k) {
  std::vector<V> c(static_cast<std::size_t>(m) * k, V(0));
  for (int i = 0; i < m; ++i) {
    for (int l = 0; l < n; ++l) {
      for (int j = 0; j < k; ++j) c[i * k + j] += a[i * n + l] * b[l * k + j];
    }
  }
  return c;
}

// The plain transpose of a row-major rows x cols array.
template <class V>
std::vector<V> denseTranspose(const std::vector<V>& a, int rows, int cols) {
  std::vector<V> t(a.size());
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) t[j * rows + i] = a[i * cols + j];
  }
  return t;
}

}  // namespace test
}  // namespace quarn
