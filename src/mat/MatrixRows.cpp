// Row selection, scatter and merging of dense matrices over the row kernels of
// MatOps, whose front ends check every row number on the device that holds it.
#include <glog/logging.h>

#include "kernels/MatOps.h"
#include "kernels/TypeLists.h"
#include "mat/Matrix.h"

namespace quarn {

// Builds output from whole rows of this matrix: output row i is this matrix's row indices[i]. The
// index matrix is read as a flat list of getSize() numbers, so a 2 x 3 index matrix selects 6
// rows.
template <class Value, class Index, class Layout>
void MatrixT<Value, Index, Layout>::selectRows(const MatrixT<int, Index, Layout>& indices, MatrixT& output) const {
  CHECK(getDevice() == indices.getDevice()) << "selectRows: indices should on the same device";
  const auto self = impl_;  // output may be a handle of this very matrix
  const Index n = indices.getSize();
  // Resizing output can replace the storage it points at, so the source's rows, cols and data are
  // read only through self from here on.
  output.resize(n, self->cols, self->device);
  // The source row count goes to the kernel so that it can bound each index.
  MatOps<Value, Index, Layout>::select_rows(self->device, self->rows, self->cols, self->data, n, indices.getData(),
                                            output.getData());
}

// The reverse of selectRows: row j of sub_array is written in place into this matrix's row
// indices[j], and the other rows keep their values.
template <class Value, class Index, class Layout>
void MatrixT<Value, Index, Layout>::unselectRows(const MatrixT<int, Index, Layout>& indices,
                                                 const MatrixT& sub_array) {
  CHECK(getDevice() == indices.getDevice() && getDevice() == sub_array.getDevice())
      << "selectRows: indices and sub_array should on the same device";
  const Index n = indices.getSize();
  // The block is read as n x cols; nothing is read when that is empty.
  const bool fits = sub_array.getRows() == n && sub_array.getCols() == getCols();
  // The shape is enforced only when something is copied. With an empty index list, or a matrix
  // with no columns, any sub_array passes and nothing is written.
  CHECK(fits || n == 0 || getCols() == 0)
      << "unselectRows: sub_array is " << sub_array.getRows() << " x " << sub_array.getCols() << ", expected " << n
      << " x " << getCols();
  MatOps<Value, Index, Layout>::unselect_rows(getDevice(), getRows(), getCols(), getData(), n, indices.getData(),
                                              sub_array.getData());
}

// Stacks per-part blocks into one matrix. Block i lands on its part's rows [getPartStart(i),
// getPartEnd(i)). For example, with part sizes 2 and 3, block 1 fills rows 2 to 4.
template <class Value, class Index, class Layout>
template <class GlobalIndex, class LocalIndex>
MatrixT<Value, Index, Layout> MatrixT<Value, Index, Layout>::mergeRows(
    const PartitionerT<GlobalIndex, LocalIndex>& partitioner, const std::vector<MatrixT>& blk) {
  // An empty list returns before the part count is checked.
  if (blk.empty()) return MatrixT();
  CHECK(blk.size() == partitioner.getNumParts());
  Index cols = 0;
  GlobalIndex rows = 0;
  // The column count and device come from the first non-empty block. If every block is empty, they
  // stay 0 and host.
  Device device(0, 0);
  bool first = true;
  for (std::size_t i = 0; i < blk.size(); ++i) {
    if (blk[i].getSize() == 0) continue;
    if (first) {
      cols = blk[i].getCols();
      device = blk[i].getDevice();
      first = false;
    }
    CHECK(cols == blk[i].getCols());
    CHECK(device == blk[i].getDevice());
    // Blocks are placed by their parts' rows, so each must fill its part exactly.
    CHECK(blk[i].getRows() == partitioner.getPartSize(static_cast<int>(i)))
        << "mergeRows: block " << i << " has " << blk[i].getRows() << " rows, its part "
        << partitioner.getPartSize(static_cast<int>(i));
    // The total is summed in GlobalIndex and narrowed to Index only when the result is created.
    rows += blk[i].getRows();
  }
  CHECK(rows == partitioner.getGlobalSize());
  MatrixT result;
  result.create(static_cast<Index>(rows), cols, device);
  for (std::size_t i = 0; i < blk.size(); ++i) {
    if (blk[i].getSize() == 0) continue;
    const int part = static_cast<int>(i);
    // The part's row numbers are moved to the blocks' device, because unselectRows requires the
    // indices on the same device as both matrices.
    const auto partRows = MatrixT<int, Index, Layout>::range(static_cast<Index>(partitioner.getPartStart(part)),
                                                             static_cast<Index>(partitioner.getPartEnd(part)), 0);
    result.unselectRows(partRows.toDevice(device), blk[i]);
  }
  return result;
}

#define QUARN_INSTANTIATE_MERGE(V, I, G)                                                            \
  template MatrixT<V, I, MatrixLayoutRowMajor> MatrixT<V, I, MatrixLayoutRowMajor>::mergeRows<G, I>( \
      const PartitionerT<G, I>&, const std::vector<MatrixT>&);
#define QUARN_INSTANTIATE(V, I)                                                                      \
  template void MatrixT<V, I, MatrixLayoutRowMajor>::selectRows(                                    \
      const MatrixT<int, I, MatrixLayoutRowMajor>&, MatrixT&) const;                                \
  template void MatrixT<V, I, MatrixLayoutRowMajor>::unselectRows(                                  \
      const MatrixT<int, I, MatrixLayoutRowMajor>&, const MatrixT&);                                \
  QUARN_INSTANTIATE_MERGE(V, I, int)                                                                \
  QUARN_INSTANTIATE_MERGE(V, I, long)
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE
#undef QUARN_INSTANTIATE_MERGE

}  // namespace quarn
