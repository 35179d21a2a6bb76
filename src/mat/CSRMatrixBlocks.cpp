// Cutting a CSR matrix into column blocks by a partitioner and joining blocks
// again: side by side (column blocks) or stacked (row blocks of a gather).
#include <glog/logging.h>

#include "kernels/SpBlasOps.h"
#include "kernels/TypeLists.h"
#include "mat/CSRMatrix.h"
#include "mat/CSRMatrixViews.h"

namespace quarn {

template <class Value, class Index>
template <class GlobalIndex, class LocalIndex>
void CSRMatrixT<Value, Index>::splitCols(const PartitionerT<GlobalIndex, LocalIndex>& partitioner,
                                         std::vector<CSRMatrixT>& blocks) const {
  const CSRMatrixT self = *this;  // this may be an element of blocks
  if (self.getNnzs() == 0) {
    blocks.clear();
    return;
  }
  CHECK(this->getCols() == partitioner.getGlobalSize());
  blocks.resize(partitioner.getNumParts());
  for (int p = 0; p < partitioner.getNumParts(); ++p) {
    const auto start = static_cast<Index>(partitioner.getPartStart(p));
    const auto end = static_cast<Index>(partitioner.getPartEnd(p));
    const MatrixT<int, Index> columns = MatrixT<int, Index>::range(start, end, 0).toDevice(self.getDevice());
    self.getSelectedCols(columns, blocks[p], -start);
  }
}

namespace {

// Fatal unless block i has a part: its column count or row count comes from it.
template <class GlobalIndex, class LocalIndex>
void checkBlockHasPart(const char* op, const PartitionerT<GlobalIndex, LocalIndex>& partitioner, std::size_t i) {
  CHECK(i < static_cast<std::size_t>(partitioner.getNumParts()))
      << op << ": block " << i << " has no part among the partitioner's " << partitioner.getNumParts();
}

// The direction in which a merge joins its blocks: side by side (columns) or
// stacked (rows).
enum class MergeAxis { kCols, kRows };

// The result's shape as the blocks give it, and the device of the blocks with
// entries (the host when none has any).
template <class Index>
struct MergeShape {
  Index rows = 0;
  Index cols = 0;
  Index nnzs = 0;
  Device device{0, 0};
};

// The scan that opens both merges, over the blocks in order. A block without
// entries stands for its part: the part's size counts along the axis and
// onEmpty(size) is called. A block with entries fixes (the first) or must match
// (the others) the extent across the axis and the device, adds its own extent
// along the axis and its entries, and is handed to onFilled(i, block).
// Column blocks are placed at their parts' starts, so each must have a part;
// row blocks only when they stand for one. Preconditions: fatal checks.
template <MergeAxis axis, class Value, class Index, class GlobalIndex, class LocalIndex, class OnEmpty,
          class OnFilled>
MergeShape<Index> scanMergeBlocks(const char* op, const PartitionerT<GlobalIndex, LocalIndex>& partitioner,
                                  const std::vector<CSRMatrixT<Value, Index>>& blocks, const OnEmpty& onEmpty,
                                  const OnFilled& onFilled) {
  constexpr bool sideBySide = axis == MergeAxis::kCols;
  Index rows = 0, cols = 0, nnzs = 0;
  Device device(0, 0);
  bool first = true;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const CSRMatrixT<Value, Index>& blk = blocks[i];
    const bool empty = blk.getNnzs() == 0;
    if (sideBySide || empty) checkBlockHasPart(op, partitioner, i);
    if (empty) {
      const auto size = static_cast<Index>(partitioner.getPartSize(static_cast<int>(i)));
      (sideBySide ? cols : rows) += size;
      onEmpty(size);
      continue;
    }
    if (first) device = blk.getDevice();
    if constexpr (sideBySide) {
      if (first) rows = blk.getRows();
      cols += blk.getCols();
      CHECK(rows == blk.getRows()) << "merge: submat row size should be equal";
    } else {
      if (first) cols = blk.getCols();
      rows += blk.getRows();
      CHECK(cols == blk.getCols()) << "merge: submat column size should be equal";
    }
    first = false;
    nnzs += blk.getNnzs();
    CHECK(device == blk.getDevice()) << "merge: submat should on the same device";
    onFilled(i, blk);
  }
  return {rows, cols, nnzs, device};
}

}  // namespace

template <class Value, class Index>
template <class GlobalIndex, class LocalIndex>
CSRMatrixT<Value, Index> CSRMatrixT<Value, Index>::mergeCols(const PartitionerT<GlobalIndex, LocalIndex>& partitioner,
                                                             const std::vector<CSRMatrixT>& blocks) {
  using Block = COT_MergeCSRRawMat<Value, Index>;
  if (blocks.empty()) return CSRMatrixT();
  std::vector<Block> filled;  // descriptors of the blocks with entries, in order
  const MergeShape<Index> shape = scanMergeBlocks<MergeAxis::kCols>(
      "mergeCols", partitioner, blocks, [](Index) {},
      [&](std::size_t i, const CSRMatrixT& blk) {
        const int part = static_cast<int>(i);
        const auto size = static_cast<Index>(partitioner.getPartSize(part));
        // Entries are shifted by the part's start: a block wider than its part
        // would reach into the next part's columns.
        CHECK(blk.getCols() == size) << "mergeCols: block " << i << " has " << blk.getCols()
                                     << " columns, its part " << size;
        filled.push_back(blockView(csrView(blk), Index(0), static_cast<Index>(partitioner.getPartStart(part))));
      });
  const Index rows = shape.rows, cols = shape.cols, nnzsAcc = shape.nnzs;
  const Device device = shape.device;
  if (rows == 0) {
    CSRMatrixT result;
    result.create(0, cols, 0, device);
    return result;
  }
  const auto k = static_cast<Index>(filled.size());
  MatrixT<Block, Index> descriptors;
  descriptors.create(k, 1, Device(0, 0));
  for (Index j = 0; j < k; ++j) descriptors.getData()[j] = filled[j];
  const MatrixT<Block, Index> onDevice = descriptors.toDevice(device);
  return build(
      rows, cols, device,
      [&](CSRMatrixT& r) {
        SpBlasOps<Value, Index>::csr_merge_cols(device, k, onDevice.getData(), sizingView(r));
        // Stored counts that disagree with the blocks' row pointers would size
        // the arrays wrongly: refuse before any entry is written.
        const Index nnzs = r.evaluateNnzs();
        CHECK(nnzs == nnzsAcc) << "nnz not equal";
      },
      [&](CSRMatrixT& r) { SpBlasOps<Value, Index>::csr_merge_cols(device, k, onDevice.getData(), csrView(r)); });
}

template <class Value, class Index>
template <class GlobalIndex, class LocalIndex>
CSRMatrixT<Value, Index> CSRMatrixT<Value, Index>::mergeRows(const PartitionerT<GlobalIndex, LocalIndex>& partitioner,
                                                             const std::vector<CSRMatrixT>& blocks) {
  using View = COT_CSRRawMat<Value, Index>;
  if (blocks.empty()) return CSRMatrixT();
  std::vector<View> views;  // what each block appends, in order
  const MergeShape<Index> shape = scanMergeBlocks<MergeAxis::kRows>(
      "mergeRows", partitioner, blocks,
      // Stands for its part's rows, all empty; nothing of the block is read.
      [&views](Index size) { views.push_back(View{size, 0, 0, nullptr, nullptr, nullptr, nullptr}); },
      [&views](std::size_t, const CSRMatrixT& blk) { views.push_back(csrView(blk)); });
  const Index rows = shape.rows, cols = shape.cols, nnzs = shape.nnzs;
  const Device device = shape.device;
  CSRMatrixT result;
  result.create(rows, cols, nnzs, device);
  // Every block appends, so every row pointer entry is written, also when no
  // block has entries.
  Index rowOffset = 0, entryOffset = 0;
  for (const View& view : views) {
    if (rows == 0) break;
    SpBlasOps<Value, Index>::csr_append_rows(device, csrView(result), rowOffset, entryOffset, view);
    rowOffset += view.nrows;
    entryOffset += view.nnz;
  }
  return result;
}

#define QUARN_INSTANTIATE_BLOCKS(V, I, G)                                                                         \
  template void CSRMatrixT<V, I>::splitCols<G, int>(const PartitionerT<G, int>&, std::vector<CSRMatrixT>&) const; \
  template CSRMatrixT<V, I> CSRMatrixT<V, I>::mergeCols<G, int>(const PartitionerT<G, int>&,                      \
                                                                const std::vector<CSRMatrixT>&);                  \
  template CSRMatrixT<V, I> CSRMatrixT<V, I>::mergeRows<G, int>(const PartitionerT<G, int>&,                      \
                                                                const std::vector<CSRMatrixT>&);
#define QUARN_INSTANTIATE(V, I) QUARN_INSTANTIATE_BLOCKS(V, I, int) QUARN_INSTANTIATE_BLOCKS(V, I, long)
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE
#undef QUARN_INSTANTIATE_BLOCKS

}  // namespace quarn
