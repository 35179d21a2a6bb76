// Fixtures of the structure-operation tests: small CSR matrices held on the host,
// their copies in a device's memory (arrays and views as callers build them),
// and outputs built by the two-call protocol.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <type_traits>
#include <vector>

#include "common/DeviceArray.h"
#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "kernels/ValueCompare.h"

namespace quarn {
namespace test {
namespace structure {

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

// A CSR matrix in host vectors. Entries before ptr[0] are not part of it.
template <class V, class I>
struct HostCsr {
  I rows = 0, cols = 0;
  std::vector<I> ptr{0};
  std::vector<I> col;
  std::vector<V> val;

  I nnz() const { return ptr.back() - ptr.front(); }
};

template <class V, class I>
testing::AssertionResult sameCsr(const HostCsr<V, I>& got, const HostCsr<V, I>& expected) {
  if (got.ptr != expected.ptr) return testing::AssertionFailure() << "row pointers differ";
  if (got.col != expected.col) return testing::AssertionFailure() << "columns differ";
  return sameValues(got.val, expected.val) << " (values)";
}

// The 4 x 5 fixture: unsorted rows, a column stored twice in row 0, an empty row 1.
//   row 0: (3, v0) (1, v1) (3, v2);  row 1: -;  row 2: (4, v3) (0, v4);  row 3: (2, v5) (0, v6) (4, v7)
template <class V, class I>
HostCsr<V, I> fixture4x5() {
  HostCsr<V, I> a;
  a.rows = 4;
  a.cols = 5;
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

// Each row stably sorted by key(column): entries with equal keys keep their order.
template <class V, class I, class Key>
HostCsr<V, I> stablySortedRows(const HostCsr<V, I>& a, const Key& key) {
  HostCsr<V, I> s = normalized(a);
  for (I r = 0; r < s.rows; ++r) {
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

// A CSR matrix in one device's memory. Absent column or value arrays are null
// in its views.
template <class V, class I>
class DeviceCsr {
 public:
  DeviceCsr(const Device& device, const HostCsr<V, I>& a)
      : device_(device),
        rows_(a.rows),
        cols_(a.cols),
        ptr_(std::make_unique<DeviceArray<I>>(device, a.ptr)),
        col_(std::make_unique<DeviceArray<I>>(device, a.col)),
        val_(std::make_unique<DeviceArray<V>>(device, a.val)) {}

  // The output of a two-call operation: op(out) is called with a row pointer of
  // rows + 1 entries (preset to -7) and null arrays, then with arrays of as many
  // entries as the sizing call counted (preset to garbage).
  template <class Op>
  static std::unique_ptr<DeviceCsr> build(const Device& device, I rows, I cols, const Op& op) {
    std::unique_ptr<DeviceCsr> m(new DeviceCsr(device, rows, cols));
    m->ptr_ = std::make_unique<DeviceArray<I>>(device, rows + 1, I(-7));
    op(m->view());
    const I nnz = m->ptr_->toHost().back();
    m->col_ = std::make_unique<DeviceArray<I>>(device, nnz, I(-7));
    m->val_ = std::make_unique<DeviceArray<V>>(device, nnz, fixtureValue<V>(99));
    op(m->view());
    return m;
  }

  COT_CSRRawMat<V, I> view() const {
    I* ptr = ptr_ ? ptr_->data() : nullptr;
    return COT_CSRRawMat<V, I>{rows_,
                               cols_,
                               I(val_ ? val_->size() : 0),
                               ptr,
                               ptr ? ptr + 1 : nullptr,
                               col_ ? col_->data() : nullptr,
                               val_ ? val_->data() : nullptr};
  }
  COT_MergeCSRRawMat<V, I> mergeView(I row_offset, I col_offset) const {
    const COT_CSRRawMat<V, I> v = view();
    return COT_MergeCSRRawMat<V, I>{v.nrows, v.ncols, v.nnz, v.row_begin, v.row_end, v.col, v.val,
                                    row_offset, col_offset};
  }

  HostCsr<V, I> toHost() const {
    HostCsr<V, I> a;
    a.rows = rows_;
    a.cols = cols_;
    a.ptr = ptr_->toHost();
    a.col = col_->toHost();
    a.val = val_->toHost();
    return a;
  }

 private:
  DeviceCsr(const Device& device, I rows, I cols) : device_(device), rows_(rows), cols_(cols) {}

  Device device_;
  I rows_, cols_;
  std::unique_ptr<DeviceArray<I>> ptr_, col_;
  std::unique_ptr<DeviceArray<V>> val_;
};

}  // namespace structure
}  // namespace test
}  // namespace quarn
