// Fixtures of the sparse kernel tests: value/index type pairs, small exact
// values, CSR matrices written on the host, their copies in one device's memory
// with the views the kernels take, and host references to check results by.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "common/DeviceArray.h"
#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "kernels/ValueCompare.h"
#include "kernels/ValueOps.h"

namespace quarn {
namespace test {

// A value type and an index type, for typed tests over both.
template <class V, class I>
struct Pair {
  using Value = V;
  using Index = I;
};

// The value re + im i; real types keep re only. Small integers keep every
// product and sum exact, so both backends give the same bits.
template <class V>
V smallValue(int re, int im = 0) {
  if constexpr (IsComplex<V>::value) {
    using R = RealType<V>;
    return V(static_cast<R>(re), static_cast<R>(im));
  } else {
    (void)im;
    return static_cast<V>(re);
  }
}

// The listed real values in V.
template <class V>
std::vector<V> smallValues(const std::vector<double>& values) {
  std::vector<V> out;
  for (double v : values) out.push_back(V(static_cast<RealType<V>>(v)));
  return out;
}

// One row of a matrix: (column, value) in storage order.
template <class V, class I>
using CsrRow = std::vector<std::pair<I, V>>;

// A CSR matrix in host vectors. Rows may be unsorted and repeat a column;
// entries before ptr[0] are not part of it.
template <class V, class I>
struct HostCsr {
  I nrows = 0, ncols = 0;
  std::vector<I> ptr{0};
  std::vector<I> col;
  std::vector<V> val;

  I nnz() const { return ptr.back() - ptr.front(); }
  void addRow(const CsrRow<V, I>& entries) {
    for (const auto& e : entries) {
      col.push_back(e.first);
      val.push_back(e.second);
    }
    ptr.push_back(static_cast<I>(col.size()));
    ++nrows;
  }
};

template <class V, class I>
HostCsr<V, I> csrFromRows(I ncols, const std::vector<CsrRow<V, I>>& rows) {
  HostCsr<V, I> m;
  m.ncols = ncols;
  for (const auto& r : rows) m.addRow(r);
  return m;
}

template <class V, class I>
testing::AssertionResult sameCsr(const HostCsr<V, I>& got, const HostCsr<V, I>& expected) {
  if (got.ptr != expected.ptr) return testing::AssertionFailure() << "row pointers differ";
  if (got.col != expected.col) return testing::AssertionFailure() << "columns differ";
  return sameValues(got.val, expected.val) << " (values)";
}

// The dense form, row by row: every stored entry added into its place, so
// duplicates sum.
template <class V, class I>
std::vector<V> denseSum(const HostCsr<V, I>& a) {
  std::vector<V> d(static_cast<size_t>(a.nrows) * a.ncols, V());
  for (I i = 0; i < a.nrows; ++i) {
    for (I p = a.ptr[i]; p < a.ptr[i + 1]; ++p) {
      V& cell = d[static_cast<size_t>(i) * a.ncols + a.col[p]];
      cell = vops::add(cell, a.val[p]);
    }
  }
  return d;
}

// The matrix with its row pointer starting at 0 and nothing outside its rows.
template <class V, class I>
HostCsr<V, I> normalized(const HostCsr<V, I>& a) {
  HostCsr<V, I> n = a;
  const I first = a.ptr.front();
  for (I& p : n.ptr) p -= first;
  n.col.assign(a.col.begin() + first, a.col.begin() + a.ptr.back());
  n.val.assign(a.val.begin() + first, a.val.begin() + a.ptr.back());
  return n;
}

// Each row stably sorted by key(column): entries with equal keys keep their
// order. The result is normalized.
template <class V, class I, class Key>
HostCsr<V, I> stablySortedRows(const HostCsr<V, I>& a, const Key& key) {
  HostCsr<V, I> s = normalized(a);
  for (I r = 0; r < s.nrows; ++r) {
    std::vector<I> order(s.ptr[r + 1] - s.ptr[r]);
    std::iota(order.begin(), order.end(), s.ptr[r]);
    std::stable_sort(order.begin(), order.end(), [&](I p, I q) { return key(s.col[p]) < key(s.col[q]); });
    std::vector<I> cols;
    std::vector<V> vals;
    for (I p : order) {
      cols.push_back(s.col[p]);
      vals.push_back(s.val[p]);
    }
    std::copy(cols.begin(), cols.end(), s.col.begin() + s.ptr[r]);
    std::copy(vals.begin(), vals.end(), s.val.begin() + s.ptr[r]);
  }
  return s;
}

template <class V, class I>
HostCsr<V, I> stablySortedRows(const HostCsr<V, I>& a) {
  return stablySortedRows(a, [](I c) { return c; });
}

// How a device copy holds a matrix without entries. Padded: each entry array
// gets one unused element, so that a call still gets arrays where it expects
// them. Exact: the arrays are empty (null on a GPU), as a caller's would be.
enum class EmptyEntries { kPadded, kExact };

// A CSR matrix in one device's memory. Its views cover the stored entry arrays
// whole, entries before the first row included; absent entry arrays are null.
template <class V, class I>
class DeviceCsr {
 public:
  DeviceCsr(const Device& device, const HostCsr<V, I>& a, EmptyEntries empty = EmptyEntries::kPadded)
      : DeviceCsr(a.nrows, a.ncols, std::make_unique<DeviceArray<I>>(device, a.ptr)) {
    entries_ = static_cast<I>(a.val.size());
    col_ = std::make_unique<DeviceArray<I>>(device, stored(a.col, empty));
    val_ = std::make_unique<DeviceArray<V>>(device, stored(a.val, empty));
  }

  // The output of a two-call operation: op(view) is called with a row pointer of
  // rows + 1 entries (preset to -7) and null entry arrays, then with entry arrays
  // of as many elements as the sizing call counted (preset to garbage), held as
  // `empty` says when it counted none.
  template <class Op>
  static std::unique_ptr<DeviceCsr> build(const Device& device, I rows, I cols, const Op& op,
                                          EmptyEntries empty = EmptyEntries::kExact) {
    auto ptr = std::make_unique<DeviceArray<I>>(device, rows + 1, I(-7));
    std::unique_ptr<DeviceCsr> m(new DeviceCsr(rows, cols, std::move(ptr)));
    op(m->view());
    const I n = m->ptr_->toHost().back();
    m->entries_ = n;
    m->col_ = std::make_unique<DeviceArray<I>>(device, stored(std::vector<I>(n, I(-7)), empty));
    m->val_ = std::make_unique<DeviceArray<V>>(device, stored(std::vector<V>(n, smallValue<V>(99, 1)), empty));
    op(m->view());
    return m;
  }

  I nrows() const { return nrows_; }
  I ncols() const { return ncols_; }
  I* ptr() const { return ptr_->data(); }
  I* col() const { return col_ ? col_->data() : nullptr; }
  V* val() const { return val_ ? val_->data() : nullptr; }

  COT_CSRRawMat<V, I> view() const { return {nrows_, ncols_, entries_, ptr(), ptr() + 1, col(), val()}; }
  COT_MergeCSRRawMat<V, I> mergeView(I row_offset, I col_offset) const {
    return {nrows_, ncols_, entries_, ptr(), ptr() + 1, col(), val(), row_offset, col_offset};
  }
  // A column-block view of the local rows starting at global row row_offset, its
  // columns at col_offset, covering column part `part`, reading the buffer x.
  COT_SpMVCSRRawMat<V, I> spmvView(I row_offset, I col_offset, int part, V* x) const {
    return {nrows_, ncols_, entries_, ptr(), ptr() + 1, col(), val(), row_offset, col_offset, part, x, nullptr};
  }

  // The stored arrays as they are now, without padding.
  HostCsr<V, I> toHost() const {
    HostCsr<V, I> a;
    a.nrows = nrows_;
    a.ncols = ncols_;
    a.ptr = ptr_->toHost();
    a.col = col_->toHost();
    a.val = val_->toHost();
    a.col.resize(entries_);
    a.val.resize(entries_);
    return a;
  }

 private:
  DeviceCsr(I rows, I cols, std::unique_ptr<DeviceArray<I>> ptr)
      : nrows_(rows), ncols_(cols), ptr_(std::move(ptr)) {}

  template <class T>
  static std::vector<T> stored(std::vector<T> v, EmptyEntries empty) {
    if (v.empty() && empty == EmptyEntries::kPadded) v.push_back(T());
    return v;
  }

  I nrows_, ncols_;
  I entries_ = 0;
  std::unique_ptr<DeviceArray<I>> ptr_, col_;
  std::unique_ptr<DeviceArray<V>> val_;
};

}  // namespace test
}  // namespace quarn
