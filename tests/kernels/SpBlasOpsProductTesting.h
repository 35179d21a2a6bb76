// Fixtures of the sparse product and sum tests: random CSR matrices, checks of
// their rows, and the two-call protocol run against any operation.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "common/DeviceArray.h"
#include "common/GpuWork.h"
#include "kernels/CsrTesting.h"
#include "kernels/RawMat.h"

namespace quarn {
namespace test {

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
    CsrRow<V, I> row;
    for (I c : cols) row.emplace_back(c, smallValue<V>(value(rng), value(rng)));
    a.addRow(row);
  }
  return a;
}

// True when every row lists each column once.
template <class V, class I>
bool rowsHaveDistinctColumns(const HostCsr<V, I>& a) {
  for (I i = 0; i < a.nrows; ++i) {
    std::vector<I> cols(a.col.begin() + a.ptr[i], a.col.begin() + a.ptr[i + 1]);
    std::sort(cols.begin(), cols.end());
    if (std::adjacent_find(cols.begin(), cols.end()) != cols.end()) return false;
  }
  return true;
}

template <class V, class I>
bool rowsSorted(const HostCsr<V, I>& a) {
  for (I i = 0; i < a.nrows; ++i) {
    if (!std::is_sorted(a.col.begin() + a.ptr[i], a.col.begin() + a.ptr[i + 1])) return false;
  }
  return true;
}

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
// row pointer it wrote (never empty), as a fill call, counting the GPU work of
// each. The array a sizing call is given must come back untouched.
template <class V, class I>
TwoCallResult<V, I> runTwoCalls(const Device& device, I nrows, I ncols, const TwoCallOptions& options,
                                const std::function<void(COT_CSRRawMat<V, I>, bool)>& call) {
  TwoCallResult<V, I> result;
  DeviceArray<I> probeCol(device, 4, I(99));
  DeviceArray<V> probeVal(device, 4, smallValue<V>(99, 1));
  bool fill = false;
  const auto run = [&](COT_CSRRawMat<V, I> c) {
    if (!fill && options.sizing == TwoCallOptions::kColOnly) c.col = probeCol.data();
    if (!fill && options.sizing == TwoCallOptions::kValOnly) c.val = probeVal.data();
    resetGpuWork();
    call(c, fill);
    (fill ? result.fill : result.sizing) = gpuWork();
    if (fill && options.repeatFill) call(c, true);
    if (!fill) {
      EXPECT_EQ(probeCol.toHost(), std::vector<I>(4, I(99))) << "a sizing call wrote C.col";
      for (const V& v : probeVal.toHost()) EXPECT_TRUE(v == smallValue<V>(99, 1)) << "a sizing call wrote C.val";
    }
    fill = true;
  };
  result.c = DeviceCsr<V, I>::build(device, nrows, ncols, run, EmptyEntries::kPadded)->toHost();
  return result;
}

}  // namespace test
}  // namespace quarn
