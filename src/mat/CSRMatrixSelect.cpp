// Row and column selection of the CSR matrix, each result built by the sizing
// and fill calls of its kernel in a new record on this matrix's device.
#include <glog/logging.h>

#include "kernels/MatOps.h"
#include "kernels/SpBlasOps.h"
#include "kernels/TypeLists.h"
#include "mat/CSRMatrix.h"
#include "mat/CSRMatrixViews.h"

namespace quarn {

template <class Value, class Index>
void CSRMatrixT<Value, Index>::getSelectedRows(const MatrixT<int, Index>& indices, CSRMatrixT& out,
                                               bool keepPositions) const {
  const CSRMatrixT self = *this;  // out may be this very handle
  const Index n = indices.getSize();
  const Index m = keepPositions ? self.getRows() : n;
  if (m < 1) {
    out = CSRMatrixT();
    return;
  }
  const Device device = self.getDevice();
  const int* list = indices.getData();
  if (n > 0) {
    // The kernels read the row pointer at every index: refuse any outside the
    // matrix before anything is written.
    CHECK(indices.getDevice() == device) << "getSelectedRows: indices must on the same device as the matrix";
    check_row_indices<Index>(device, "getSelectedRows", self.getRows(), n, list);
  }
  const auto view = csrView(self);
  const int keep = keepPositions ? 1 : 0;
  out = build(
      m, self.getCols(), device,
      [&](CSRMatrixT& r) { SpBlasOps<Value, Index>::get_selected_rows(device, view, n, list, sizingView(r), keep); },
      [&](CSRMatrixT& r) { SpBlasOps<Value, Index>::get_selected_rows(device, view, n, list, csrView(r), keep); });
}

template <class Value, class Index>
void CSRMatrixT<Value, Index>::getSelectedCols(const MatrixT<int, Index>& indices, CSRMatrixT& out,
                                               Index offset) const {
  const CSRMatrixT self = *this;
  const Index n = indices.getSize();
  if (n < 1) {
    out = CSRMatrixT();
    return;
  }
  const Device device = self.getDevice();
  CHECK(indices.getDevice() == device) << "getSelectedCols: indices must on the same device as the matrix";
  const int* list = indices.getData();
  const auto view = csrView(self);
  // Without rows build() calls no kernel: there is no row pointer to write.
  out = build(
      self.getRows(), n, device,
      [&](CSRMatrixT& r) { SpBlasOps<Value, Index>::get_selected_cols(device, view, n, list, sizingView(r), offset); },
      [&](CSRMatrixT& r) { SpBlasOps<Value, Index>::get_selected_cols(device, view, n, list, csrView(r), offset); });
}

#define QUARN_INSTANTIATE(V, I)                                                                               \
  template void CSRMatrixT<V, I>::getSelectedRows(const MatrixT<int, I>&, CSRMatrixT&, bool) const;          \
  template void CSRMatrixT<V, I>::getSelectedCols(const MatrixT<int, I>&, CSRMatrixT&, I) const;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
