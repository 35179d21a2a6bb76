// Helpers of the dense block kernel tests: matrices written by rows are stored in
// either layout and read back by rows, so one case table serves both layouts.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "kernels/Complex.h"
#include "kernels/MatOps.h"
#include "kernels/MatrixLayout.h"

namespace quarn {
namespace test {

using Layouts = testing::Types<MatrixLayoutRowMajor, MatrixLayoutColMajor>;

template <class Layout>
bool isRowMajor() {
  return std::is_same<Layout, MatrixLayoutRowMajor>::value;
}

// Storage position of (i, j) in a rows x cols matrix.
template <class Layout>
std::size_t position(long rows, long cols, long i, long j) {
  return static_cast<std::size_t>(isRowMajor<Layout>() ? i * cols + j : i + j * rows);
}

// The storage, in Layout, of the matrix whose rows are listed one after another.
template <class Layout, class T>
std::vector<T> stored(long rows, long cols, const std::vector<T>& byRows) {
  std::vector<T> out(byRows.size());
  for (long i = 0; i < rows; ++i)
    for (long j = 0; j < cols; ++j) out[position<Layout>(rows, cols, i, j)] = byRows[i * cols + j];
  return out;
}

// The rows, one after another, of a matrix stored in Layout.
template <class Layout, class T>
std::vector<T> byRows(long rows, long cols, const std::vector<T>& storage) {
  std::vector<T> out(storage.size());
  for (long i = 0; i < rows; ++i)
    for (long j = 0; j < cols; ++j) out[i * cols + j] = storage[position<Layout>(rows, cols, i, j)];
  return out;
}

// Values gtest can print and compare: complex values become std::complex.
template <class T>
T plain(const T& v) {
  return v;
}
template <class T>
std::complex<T> plain(const Complex<T>& v) {
  return {v.re, v.im};
}
template <class T>
auto plain(const std::vector<T>& v) {
  std::vector<decltype(plain(v[0]))> out;
  for (const T& x : v) out.push_back(plain(x));
  return out;
}

}  // namespace test
}  // namespace quarn
