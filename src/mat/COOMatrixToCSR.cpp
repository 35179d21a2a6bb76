// Conversion of a local or per-part coordinate store into a host CSR matrix.
#include <glog/logging.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "kernels/TypeLists.h"
#include "mat/COOMatrix.h"
#include "mat/CSRMatrix.h"

namespace quarn {

template <class Value, class RowIndex, class ColIndex>
void COOMatrixT<Value, RowIndex, ColIndex>::toCSR(CSRMatrixT<Value, int>& out) const {
  static_assert(std::is_same<RowIndex, int>::value, "toCSR: stores of local rows only");
  const COOMatrixImpl& impl = *impl_;
  if (impl.size() == 0 || impl.rowCount <= 0) return;
  CHECK(out.getDevice() == Device(0, 0)) << "toCSR: out must be a host matrix, not on " << out.getDevice().getString();
  const int rows = impl.rowCount;
  const ColIndex cols = impl.colCount;
  // First pass: every row's map (created when absent) and its columns, tested
  // in the store's own index type before they are narrowed to int.
  std::vector<std::shared_ptr<RowMap>> rowMaps(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    rowMaps[i] = getRow(i);
    for (const auto& entry : rowMaps[i]->map) {
      CHECK(0 <= entry.first && entry.first < cols)
          << "toCSR: row " << i << " holds column " << entry.first << " outside [0, " << cols << ")";
    }
  }
  out.resize(rows, static_cast<int>(cols), Device(0, 0));
  int* rowPtr = out.getRowPtr();
  rowPtr[0] = 0;
  for (int i = 0; i < rows; ++i) rowPtr[i + 1] = rowPtr[i] + static_cast<int>(rowMaps[i]->map.size());
  out.resizeNnz(rowPtr[rows], 0);
  int* colIdx = out.getColIdx();
  Value* values = out.getValues();
  for (int i = 0; i < rows; ++i) {
    int p = rowPtr[i];
    for (const auto& entry : rowMaps[i]->map) {
      colIdx[p] = static_cast<int>(entry.first);
      values[p] = entry.second;
      ++p;
    }
  }
}

// The local store and the per-part store of long global columns.
#define QUARN_INSTANTIATE(V, I)                                            \
  template void COOMatrixT<V, int, int>::toCSR(CSRMatrixT<V, int>&) const; \
  template void COOMatrixT<V, int, long>::toCSR(CSRMatrixT<V, int>&) const;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
