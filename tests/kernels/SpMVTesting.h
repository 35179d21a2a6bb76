// Fixtures of the sparse product and relaxation tests: small CSR matrices written
// on the host, copied to one device, and column-block views over them.
#pragma once

#include <vector>

#include "common/DeviceArray.h"
#include "kernels/Complex.h"
#include "kernels/RawMat.h"

namespace quarn {
namespace test {
namespace spmv {

template <class V, class I>
struct Pair {
  using Value = V;
  using Index = I;
};

// The value re + im i; real types keep re only. Small integers keep every
// product and sum exact, so both backends give the same bits.
template <class V>
V num(int re, int im = 0) {
  if constexpr (IsComplex<V>::value) {
    using T = RealType<V>;
    return V(static_cast<T>(re), static_cast<T>(im));
  } else {
    (void)im;
    return V(re);
  }
}

template <class V>
std::vector<V> nums(const std::vector<double>& values) {
  std::vector<V> out;
  for (double v : values) out.push_back(V(static_cast<RealType<V>>(v)));
  return out;
}

// A CSR matrix on the host: rows given as (column, value) lists in storage order.
template <class V, class I>
struct HostCsr {
  I ncols = 0;
  std::vector<I> row_ptr{0}, col;
  std::vector<V> val;

  HostCsr(I columns, const std::vector<std::vector<std::pair<I, V>>>& rows) : ncols(columns) {
    for (const auto& row : rows) {
      for (const auto& entry : row) {
        col.push_back(entry.first);
        val.push_back(entry.second);
      }
      row_ptr.push_back(static_cast<I>(col.size()));
    }
  }
  I nrows() const { return static_cast<I>(row_ptr.size() - 1); }
};

// The same matrix in one device's memory (entry arrays never empty, so that the
// device holds an allocation even for a matrix without entries).
template <class V, class I>
struct DeviceCsr {
  I nrows, ncols;
  DeviceArray<I> row_ptr, col;
  DeviceArray<V> val;

  DeviceCsr(const Device& device, const HostCsr<V, I>& m)
      : nrows(m.nrows()),
        ncols(m.ncols),
        row_ptr(device, m.row_ptr),
        col(device, m.col.empty() ? std::vector<I>{0} : m.col),
        val(device, m.val.empty() ? std::vector<V>{V()} : m.val) {}

  // A column-block view of the local rows starting at global row row_offset, its
  // columns at col_offset, covering column part `part`, reading the buffer x.
  COT_SpMVCSRRawMat<V, I> view(I row_offset, I col_offset, int part, V* x) {
    COT_SpMVCSRRawMat<V, I> v{};
    v.nrows = nrows;
    v.ncols = ncols;
    v.nnz = static_cast<I>(col.size());
    v.row_begin = row_ptr.data();
    v.row_end = row_ptr.data() + 1;
    v.col = col.data();
    v.val = val.data();
    v.row_offset = row_offset;
    v.col_offset = col_offset;
    v.part = part;
    v.x = x;
    v.y = nullptr;
    return v;
  }
};

}  // namespace spmv
}  // namespace test
}  // namespace quarn
