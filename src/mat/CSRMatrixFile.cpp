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

// Sorts one row's (column, value) pairs by column, keeping reading order among
// equal columns, then keeps the last of each column; returns the count kept.
template <class Value>
int sortAndMergeRow(std::pair<int, Value>* row, int n) {
  const auto byColumn = [](const std::pair<int, Value>& a, const std::pair<int, Value>& b) {
    return a.first < b.first;
  };
  if (n <= 16) {
    // Short rows (the common case) sort in place without a buffer.
    for (int a = 1; a < n; ++a) {
      std::pair<int, Value> moving = row[a];
      int b = a;
      for (; b > 0 && row[b - 1].first > moving.first; --b) row[b] = row[b - 1];
      row[b] = moving;
    }
  } else if (!std::is_sorted(row, row + n, byColumn)) {
    std::stable_sort(row, row + n, byColumn);
  }
  int kept = 0;
  for (int a = 0; a < n; ++a) {
    if (kept > 0 && row[kept - 1].first == row[a].first) {
      row[kept - 1].second = row[a].second;
    } else {
      row[kept++] = row[a];
    }
  }
  return kept;
}

}  // namespace

template <class Value, class Index>
void CSRMatrixT<Value, Index>::loadFromStream(std::istream& is) {
  if (is.fail()) return;
  const CoordinateText<Value> text = readCoordinateText<Value>(is);  // raises before anything changes
  const int rows = text.rows;
  // Host storage from std::vector: a failed allocation raises std::bad_alloc.
  // Memory follows the entries read plus one row offset per row.
  std::vector<int> rowPtr(static_cast<std::size_t>(rows) + 1, 0);
  for (const auto& entry : text.entries) ++rowPtr[entry.row + 1];
  for (int i = 0; i < rows; ++i) rowPtr[i + 1] += rowPtr[i];
  std::vector<std::pair<int, Value>> placed(text.entries.size());
  {
    std::vector<int> next(rowPtr.begin(), rowPtr.end() - 1);
    for (const auto& entry : text.entries) placed[next[entry.row]++] = {entry.col, entry.value};
  }
  // Each row in column order; a repeated entry keeps its last value.
  int nnz = 0;
  for (int i = 0; i < rows; ++i) {
    const int begin = rowPtr[i], n = rowPtr[i + 1] - begin;
    const int kept = sortAndMergeRow(placed.data() + begin, n);
    std::copy(placed.begin() + begin, placed.begin() + begin + kept, placed.begin() + nnz);
    rowPtr[i] = nnz;
    nnz += kept;
  }
  rowPtr[rows] = nnz;

  CSRMatrixT result;
  result.create(rows, text.cols, nnz, Device(0, 0));
  if (rows > 0) std::memcpy(result.getRowPtr(), rowPtr.data(), rowPtr.size() * sizeof(int));
  int* colIdx = result.getColIdx();
  Value* values = result.getValues();
  for (int p = 0; p < nnz; ++p) {
    colIdx[p] = placed[p].first;
    values[p] = placed[p].second;
  }
  *this = result;
}

#define QUARN_INSTANTIATE(V, I) template void CSRMatrixT<V, int>::loadFromStream(std::istream&);
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
