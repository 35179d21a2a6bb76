// Fixtures of the sparse product and sum tests: CSR matrices held on the host,
// their dense forms (duplicates summed), copies on a device, and the two-call
// protocol run against any operation.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "common/DeviceArray.h"
#include "common/GpuWork.h"
#include "kernels/RawMat.h"
#include "kernels/ValueOps.h"

namespace quarn {
namespace test {
namespace product {

// A CSR matrix on the host; rows may be unsorted and repeat a column.
template <class V, class I>
struct HostCsr {
  I nrows = 0, ncols = 0;
  std::vector<I> rp{0};
  std::vector<I> col;
  std::vector<V> val;

  I nnz() const { return rp.back(); }
  void addRow(const std::vector<std::pair<I, V>>& entries) {
    for (const auto& e : entries) {
      col.push_back(e.first);
      val.push_back(e.second);
    }
    rp.push_back(static_cast<I>(col.size()));
    ++nrows;
  }
};

template <class V, class I>
HostCsr<V, I> csrFromRows(I ncols, const std::vector<std::vector<std::pair<I, V>>>& rows) {
  HostCsr<V, I> m;
  m.ncols = ncols;
  for (const auto& r : rows) m.addRow(r);
  return m;
}

// A value from small integers, so products and sums of test data are exact.
template <class V>
V smallValue(int re, int im) {
  if constexpr (IsComplex<V>::value) {
    using R = RealType<V>;
    return V(static_cast<R>(re), static_cast<R>(im));
  } else {
    (void)im;
    return static_cast<V>(re);
  }
}

// The dense reference: every stored entry added into its place, so duplicates sum.
template <class V, class I>
std::vector<V> denseSum(const HostCsr<V, I>& a) {
  std::vector<V> d(static_cast<size_t>(a.nrows) * a.ncols, V());
  for (I i = 0; i < a.nrows; ++i) {
    for (I p = a.rp[i]; p < a.rp[i + 1]; ++p) {
      V& cell = d[static_cast<size_t>(i) * a.ncols + a.col[p]];
      cell = vops::add(cell, a.val[p]);
    }
  }
  return d;
}

// A random m x n matrix with unsorted rows, empty rows and, when asked, repeated
// columns (among them the diagonal).
template <class V, class I>
HostCsr<V, I> randomCsr(std::mt19937& rng, I m, I n, bool duplicates) {
  std::uniform_int_distribution<int> length(0, 4), value(-3, 3);
  HostCsr<V, I> a;
  a.ncols = n;
  for (I i = 0; i < m; ++i) {
    std::vector<I> cols(static_cast<size_t>(n));
    for (I c = 0; c < n; ++c) cols[c] = c;
    std::shuffle(cols.begin(), cols.end(), rng);
    cols.resize(std::min<size_t>(cols.size(), length(rng)));
    if (duplicates && !cols.empty()) {
      cols.push_back(cols.front());
      if (i < n) cols.insert(cols.begin() + cols.size() / 2, 2, i);
    }
    std::vector<std::pair<I, V>> row;
    for (I c : cols) row.emplace_back(c, smallValue<V>(value(rng), value(rng)));
    a.addRow(row);
  }
  return a;
}

// True when every row lists each column once.
template <class V, class I>
bool rowsHaveDistinctColumns(const HostCsr<V, I>& a) {
  for (I i = 0; i < a.nrows; ++i) {
    std::vector<I> cols(a.col.begin() + a.rp[i], a.col.begin() + a.rp[i + 1]);
    std::sort(cols.begin(), cols.end());
    if (std::adjacent_find(cols.begin(), cols.end()) != cols.end()) return false;
  }
  return true;
}

template <class V, class I>
bool rowsSorted(const HostCsr<V, I>& a) {
  for (I i = 0; i < a.nrows; ++i) {
    if (!std::is_sorted(a.col.begin() + a.rp[i], a.col.begin() + a.rp[i + 1])) return false;
  }
  return true;
}

// The matrix with every row's entries ordered by column (stable).
template <class V, class I>
HostCsr<V, I> sortedRows(HostCsr<V, I> a) {
  for (I i = 0; i < a.nrows; ++i) {
    std::vector<std::pair<I, V>> row;
    for (I p = a.rp[i]; p < a.rp[i + 1]; ++p) row.emplace_back(a.col[p], a.val[p]);
    std::stable_sort(row.begin(), row.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (I p = a.rp[i]; p < a.rp[i + 1]; ++p) std::tie(a.col[p], a.val[p]) = row[p - a.rp[i]];
  }
  return a;
}

// A CSR matrix copied to a device. col and val get at least one element, so a
// matrix without entries still has arrays to pass to a fill call.
template <class V, class I>
struct DeviceCsr {
  I nrows, ncols, nnz;
  DeviceArray<I> rp;
  DeviceArray<I> col;
  DeviceArray<V> val;

  DeviceCsr(const Device& device, const HostCsr<V, I>& h)
      : nrows(h.nrows), ncols(h.ncols), nnz(h.nnz()), rp(device, h.rp), col(device, padded(h.col)),
        val(device, padded(h.val)) {}

  COT_CSRRawMat<V, I> view() { return {nrows, ncols, nnz, rp.data(), rp.data() + 1, col.data(), val.data()}; }
  COT_MergeCSRRawMat<V, I> block(I rowOffset, I colOffset) {
    return {nrows, ncols, nnz, rp.data(), rp.data() + 1, col.data(), val.data(), rowOffset, colOffset};
  }
  HostCsr<V, I> toHost() const {
    HostCsr<V, I> h;
    h.nrows = nrows;
    h.ncols = ncols;
    h.rp = rp.toHost();
    h.col = col.toHost();
    h.val = val.toHost();
    h.col.resize(nnz);
    h.val.resize(nnz);
    return h;
  }

 private:
  template <class T>
  static std::vector<T> padded(std::vector<T> v) {
    if (v.empty()) v.push_back(T());
    return v;
  }
};

// How a test drives the two calls: which of C's arrays the sizing call gets,
// factors changed in the call that ignores them, a repeated fill call, and
// garbage in the scratch arrays on entry.
struct TwoCallOptions {
  enum Sizing { kBothNull, kColOnly, kValOnly } sizing = kBothNull;
  bool otherFactorsInIgnoredCall = false;
  bool repeatFill = false;
  bool garbageScratch = false;
};

template <class V, class I>
struct TwoCallResult {
  HostCsr<V, I> c;
  GpuWork sizing, fill;
};

// Runs call(C, isFill) as a sizing call and, after allocating C's arrays from the
// row pointer it wrote, as a fill call. The array a sizing call is given must
// come back untouched.
template <class V, class I>
TwoCallResult<V, I> runTwoCalls(const Device& device, I nrows, I ncols, const TwoCallOptions& options,
                                const std::function<void(COT_CSRRawMat<V, I>, bool)>& call) {
  TwoCallResult<V, I> result;
  DeviceArray<I> rp(device, static_cast<size_t>(nrows) + 1, I(-7));
  DeviceArray<I> probeCol(device, 4, I(99));
  DeviceArray<V> probeVal(device, 4, smallValue<V>(99, 1));
  COT_CSRRawMat<V, I> c{nrows, ncols, 0, rp.data(), rp.data() + 1, nullptr, nullptr};
  if (options.sizing == TwoCallOptions::kColOnly) c.col = probeCol.data();
  if (options.sizing == TwoCallOptions::kValOnly) c.val = probeVal.data();
  resetGpuWork();
  call(c, false);
  result.sizing = gpuWork();
  EXPECT_EQ(probeCol.toHost(), std::vector<I>(4, I(99))) << "a sizing call wrote C.col";
  for (const V& v : probeVal.toHost()) EXPECT_TRUE(v == smallValue<V>(99, 1)) << "a sizing call wrote C.val";

  HostCsr<V, I> out;
  out.nrows = nrows;
  out.ncols = ncols;
  out.rp = rp.toHost();
  const size_t nnz = static_cast<size_t>(out.rp.back());
  DeviceArray<I> col(device, std::max<size_t>(nnz, 1), I(-5));
  DeviceArray<V> val(device, std::max<size_t>(nnz, 1), smallValue<V>(55, 5));
  c.col = col.data();
  c.val = val.data();
  resetGpuWork();
  call(c, true);
  result.fill = gpuWork();
  if (options.repeatFill) call(c, true);
  out.col = col.toHost();
  out.val = val.toHost();
  out.col.resize(nnz);
  out.val.resize(nnz);
  result.c = out;
  return result;
}

}  // namespace product
}  // namespace test
}  // namespace quarn
