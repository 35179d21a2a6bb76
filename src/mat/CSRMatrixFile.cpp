// Matrix Market coordinate text into a local CSR matrix on the host.
#include <algorithm>
#include <cstring>
#include <istream>
#include <utility>
#include <vector>

#include "kernels/TypeLists.h"
#include "mat/CSRMatrix.h"
#include "mat/MatrixMarketCoordinate.h"

namespace quarn {

namespace {

// Sorts one row's entries by column, keeping reading order among equal columns,
// then keeps the last of each column; returns the count kept, at the front.
template <class Value>
int sortAndMergeRow(int* col, Value* val, int n) {
  if (n <= 16) {
    // Short rows (the common case) sort in place without a buffer.
    for (int a = 1; a < n; ++a) {
      const int c = col[a];
      const Value v = val[a];
      int b = a;
      for (; b > 0 && col[b - 1] > c; --b) col[b] = col[b - 1], val[b] = val[b - 1];
      col[b] = c, val[b] = v;
    }
  } else if (!std::is_sorted(col, col + n)) {
    std::vector<std::pair<int, Value>> row(static_cast<std::size_t>(n));
    for (int a = 0; a < n; ++a) row[a] = {col[a], val[a]};
    std::stable_sort(row.begin(), row.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (int a = 0; a < n; ++a) col[a] = row[a].first, val[a] = row[a].second;
  }
  int kept = 0;
  for (int a = 0; a < n; ++a) {
    if (kept > 0 && col[kept - 1] == col[a]) {
      val[kept - 1] = val[a];
    } else {
      col[kept] = col[a], val[kept] = val[a];
      ++kept;
    }
  }
  return kept;
}

}  // namespace

template <class Value, class Index>
void CSRMatrixT<Value, Index>::loadFromStream(std::istream& is) {
  if (is.fail()) return;
  CoordinateText<Value> text = readCoordinateText<Value>(is);  // raises before anything changes
  const int rows = text.rows;
  const int count = static_cast<int>(text.entries.size());
  // The row offsets come from std::vector, whose failed allocation raises
  // std::bad_alloc; memory follows the entries read plus one offset per row.
  std::vector<int> rowPtr(static_cast<std::size_t>(rows) + 1, 0);
  for (const auto& entry : text.entries) ++rowPtr[entry.row + 1];
  for (int i = 0; i < rows; ++i) rowPtr[i + 1] += rowPtr[i];
  CSRMatrixT result;
  result.create(rows, text.cols, count, Device(0, 0));
  int* colIdx = result.getColIdx();
  Value* values = result.getValues();
  {
    std::vector<int> next(rowPtr.begin(), rowPtr.end() - 1);
    for (const auto& entry : text.entries) {
      const int p = next[entry.row]++;
      colIdx[p] = entry.col;
      values[p] = entry.value;
    }
  }
  std::vector<CoordinateEntry<Value>>().swap(text.entries);
  // Each row in column order; a repeated entry keeps its last value.
  int nnz = 0;
  for (int i = 0; i < rows; ++i) {
    const int begin = rowPtr[i], n = rowPtr[i + 1] - begin;
    const int kept = sortAndMergeRow(colIdx + begin, values + begin, n);
    if (nnz != begin) {
      std::copy(colIdx + begin, colIdx + begin + kept, colIdx + nnz);
      std::copy(values + begin, values + begin + kept, values + nnz);
    }
    rowPtr[i] = nnz;
    nnz += kept;
  }
  rowPtr[rows] = nnz;
  if (nnz < count) {
    // Repeated entries: the arrays shrink to the entries kept.
    CSRMatrixT exact;
    exact.create(rows, text.cols, nnz, Device(0, 0));
    std::copy(colIdx, colIdx + nnz, exact.getColIdx());
    std::copy(values, values + nnz, exact.getValues());
    result = exact;
  }
  if (rows > 0) std::memcpy(result.getRowPtr(), rowPtr.data(), rowPtr.size() * sizeof(int));
  *this = result;
}

#define QUARN_INSTANTIATE(V, I) template void CSRMatrixT<V, int>::loadFromStream(std::istream&);
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
