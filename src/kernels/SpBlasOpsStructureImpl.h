// The sparse kernels' structure operations, for one execution space:
// kernel bodies written once and run by the host chunk loop (SpBlasOpsStructure.cpp)
// or on the GPU (SpBlasOpsStructure.cu and SpBlasOpsStructureLong.cu, which include
// GpuLaunch.h first). Branches are decided on the host from argument values.
//
// None of these operations does arithmetic on values: entries are moved or
// copied bit for bit, so both backends give identical arrays. Sequential
// algorithms (counting sorts, running sums, element access) are single tasks
// (spm::parallel_single); everything else runs one index a row, a block or an
// element.
#pragma once

#include <cstdint>

#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "kernels/SortRow.h"
#include "kernels/SpBlasOpsSteps.h"
#include "kernels/ValueOps.h"
#include "utils/Parallel.h"

namespace quarn {
namespace spstructure {

// The element count m·n of an m x n dense array, in 64 bits whatever the index
// type, so an int matrix of more than 2^31 elements is zeroed whole rather than
// wrapping to a short or negative range. 0 when either extent is 0 or negative.
template <class Index>
inline int64_t denseExtent(Index m, Index n) {
  if (m <= 0 || n <= 0) return 0;
  return static_cast<int64_t>(m) * static_cast<int64_t>(n);
}

// Whether column c occurs in list[0 .. k), which is ascending: a binary search,
// so an unsorted list loses what the search misses. k <= 0 finds nothing.
template <class Index>
QUARN_HOST_DEVICE inline bool listContains(const Index* list, Index k, Index c) {
  Index lo = 0, hi = k - 1;
  while (lo <= hi) {
    const Index mid = lo + (hi - lo) / 2;
    if (list[mid] == c) return true;
    if (list[mid] > c) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return false;
}

// The first output row of block b when blocks are stacked: the row counts of
// the blocks before it, a count of zero or less adding nothing.
template <class Block, class Index>
QUARN_HOST_DEVICE inline Index firstRowOfBlock(const Block* blocks, Index b) {
  Index first = 0;
  for (Index p = 0; p < b; ++p) {
    if (blocks[p].nrows > 0) first += blocks[p].nrows;
  }
  return first;
}

}  // namespace spstructure

template <class Value, class Index, class Space>
struct SpBlasOpsStructureImpl {
  using CsrView = COT_CSRRawMat<Value, Index>;
  using MergeView = COT_MergeCSRRawMat<Value, Index>;

  static void csr_transpose(Space& space, Index rows, Index cols, const Index* row_ptr, const Index* col_idx,
                            const Value* values, Index* out_row_ptr, Index* out_col_idx, Value* out_values);
  static void get_row_element_count(Space& space, CsrView mat, Index n, Index* counts);
  static void get_col_element_count(Space& space, CsrView mat, Index n, Index* counts);
  static void csr_sort_rows(Space& space, Index rows, Index cols, const Index* row_ptr, Index* col_idx,
                            Value* values);
  static void get_selected_rows(Space& space, CsrView A, Index count, const Index* rows, CsrView out,
                                int keep_positions);
  static void get_selected_cols(Space& space, CsrView A, Index k, const Index* list, CsrView out, Index shift);
  static void csr_merge_cols(Space& space, Index nblocks, MergeView* blocks, CsrView out);
  static void csr_merge_rows(Space& space, Index nblocks, MergeView* blocks, CsrView out);
  static void csr_append_rows(Space& space, CsrView dst, Index first_row, Index entry_offset, CsrView src);
  static void csr2dense(Space& space, Index m, Index n, const Index* row_ptr, const Index* col_idx,
                        const Value* values, Value* dense);
  static void get_element_value(Space& space, Index rows, Index cols, const Index* row_ptr, const Index* col_idx,
                                const Value* values, Index i, Index j, Value* out, int* found);
  static void set_element_value(Space& space, Index rows, Index cols, const Index* row_ptr, const Index* col_idx,
                                Value* values, Index i, Index j, Value v, int* found);

 private:
  static spm::RangePolicy<Space> range(Space& space, int64_t n) { return spm::RangePolicy<Space>(&space, 0, n); }
};

// ---- Transpose and counts ----------------------------------------------------

// A counting sort by column in one task, with out_row_ptr as its only workspace:
// counts at c + 1, running sums to row starts, a scatter that advances each start
// to its row's end, and a shift back by one place. Input rows are scattered in
// ascending order, so result rows come out sorted and repeated columns of one
// input row stay adjacent in input order. Values are copied, never conjugated.
template <class Value, class Index, class Space>
void SpBlasOpsStructureImpl<Value, Index, Space>::csr_transpose(Space& space, Index rows, Index cols,
                                                                const Index* row_ptr, const Index* col_idx,
                                                                const Value* values, Index* out_row_ptr,
                                                                Index* out_col_idx, Value* out_values) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    for (Index c = 0; c <= cols; ++c) out_row_ptr[c] = 0;
    for (Index i = 0; i < rows; ++i) {
      for (Index k = row_ptr[i]; k < row_ptr[i + 1]; ++k) ++out_row_ptr[col_idx[k] + 1];
    }
    for (Index c = 1; c <= cols; ++c) out_row_ptr[c] += out_row_ptr[c - 1];
    for (Index i = 0; i < rows; ++i) {
      for (Index k = row_ptr[i]; k < row_ptr[i + 1]; ++k) {
        const Index p = out_row_ptr[col_idx[k]]++;
        out_col_idx[p] = i;
        out_values[p] = values[k];
      }
    }
    for (Index c = cols; c >= 1; --c) out_row_ptr[c] = out_row_ptr[c - 1];
    out_row_ptr[0] = 0;
  });
}

// n is not read: the view's row count is the output's length.
template <class Value, class Index, class Space>
void SpBlasOpsStructureImpl<Value, Index, Space>::get_row_element_count(Space& space, CsrView mat, Index,
                                                                        Index* counts) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    for (Index i = 0; i < mat.nrows; ++i) counts[i] = mat.row_begin[i + 1] - mat.row_begin[i];
  });
}

template <class Value, class Index, class Space>
void SpBlasOpsStructureImpl<Value, Index, Space>::get_col_element_count(Space& space, CsrView mat, Index n,
                                                                        Index* counts) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    for (Index c = 0; c < n; ++c) counts[c] = 0;
    for (Index i = 0; i < mat.nrows; ++i) {
      for (Index k = mat.row_begin[i]; k < mat.row_end[i]; ++k) ++counts[mat.col[k]];
    }
  });
}

// ---- Row sorting -------------------------------------------------------------

// One index a row; rows do not overlap, so each sorts its own stretch. cols is
// not read.
template <class Value, class Index, class Space>
void SpBlasOpsStructureImpl<Value, Index, Space>::csr_sort_rows(Space& space, Index rows, Index,
                                                                const Index* row_ptr, Index* col_idx,
                                                                Value* values) {
  spm::parallel_for(range(space, rows), QUARN_LAMBDA(Index i) {
    const Index start = row_ptr[i];
    sort_row<Index, Value>(col_idx + start, values + start, row_ptr[i + 1] - start);
  });
}

// ---- Row selection -----------------------------------------------------------

// Output row k is row rows[k] of A (compacted), or output rows keep A's row
// numbers and unlisted rows stay empty (keep_positions non-zero). The sizing
// call is one task: zero counts, store (not add) each listed row's length, then
// the running sum. The fill call copies one listed row per index; in the
// kept-positions form a row listed twice is copied twice to the same place.
template <class Value, class Index, class Space>
void SpBlasOpsStructureImpl<Value, Index, Space>::get_selected_rows(Space& space, CsrView A, Index count,
                                                                    const Index* rows, CsrView out,
                                                                    int keep_positions) {
  if (!spsteps::isFillCall(out)) {
    spm::parallel_single(space, QUARN_LAMBDA(Index) {
      for (Index i = 0; i <= out.nrows; ++i) out.row_begin[i] = 0;
      for (Index j = 0; j < count; ++j) {
        const Index r = rows[j];
        out.row_begin[(keep_positions ? r : j) + 1] = A.row_begin[r + 1] - A.row_begin[r];
      }
      for (Index i = 0; i < out.nrows; ++i) out.row_begin[i + 1] += out.row_begin[i];
    });
    return;
  }
  spm::parallel_for(range(space, count), QUARN_LAMBDA(Index j) {
    const Index r = rows[j];
    const Index o = out.row_begin[keep_positions ? r : j];
    const Index s = A.row_begin[r], end = A.row_end[r];
    for (Index e = s; e < end; ++e) {
      out.col[o + e - s] = A.col[e];
      out.val[o + e - s] = A.val[e];
    }
  });
}

// ---- Column selection --------------------------------------------------------

// Keeps the entries whose column is in the ascending list, each stored at its
// own column plus shift (not its position in the list). Sizing: a count per
// row, then the prefix-sum step; fill: one index a row, from its row start.
template <class Value, class Index, class Space>
void SpBlasOpsStructureImpl<Value, Index, Space>::get_selected_cols(Space& space, CsrView A, Index k,
                                                                    const Index* list, CsrView out,
                                                                    Index shift) {
  if (!spsteps::isFillCall(out)) {
    spm::parallel_for(range(space, A.nrows), QUARN_LAMBDA(Index i) {
      Index n = 0;
      const Index end = A.row_end[i];
      for (Index e = A.row_begin[i]; e < end; ++e) {
        if (spstructure::listContains(list, k, A.col[e])) ++n;
      }
      out.row_begin[i + 1] = n;
    });
    spsteps::prefixSumRowBegin(space, A.nrows, out.row_begin);
    return;
  }
  spm::parallel_for(range(space, A.nrows), QUARN_LAMBDA(Index i) {
    Index p = out.row_begin[i];
    const Index end = A.row_end[i];
    for (Index e = A.row_begin[i]; e < end; ++e) {
      const Index c = A.col[e];
      if (!spstructure::listContains(list, k, c)) continue;
      out.col[p] = c + shift;
      out.val[p] = A.val[e];
      ++p;
    }
  });
}

// ---- Merging blocks ----------------------------------------------------------

// Blocks side by side: output row r is row r of block 0, then of block 1, ...,
// each column moved by its block's col_offset. Sizing: the row's total length
// over the blocks, then the prefix-sum step; fill: one index a row.
template <class Value, class Index, class Space>
void SpBlasOpsStructureImpl<Value, Index, Space>::csr_merge_cols(Space& space, Index nblocks, MergeView* blocks,
                                                                 CsrView out) {
  if (!spsteps::isFillCall(out)) {
    spm::parallel_for(range(space, out.nrows), QUARN_LAMBDA(Index r) {
      Index n = 0;
      for (Index b = 0; b < nblocks; ++b) n += blocks[b].row_begin[r + 1] - blocks[b].row_begin[r];
      out.row_begin[r + 1] = n;
    });
    spsteps::prefixSumRowBegin(space, out.nrows, out.row_begin);
    return;
  }
  spm::parallel_for(range(space, out.nrows), QUARN_LAMBDA(Index r) {
    Index p = out.row_begin[r];
    for (Index b = 0; b < nblocks; ++b) {
      const MergeView& block = blocks[b];
      const Index end = block.row_begin[r + 1];
      for (Index j = block.row_begin[r]; j < end; ++j, ++p) {
        out.col[p] = block.col[j] + block.col_offset;
        out.val[p] = block.val[j];
      }
    }
  });
}

// Blocks stacked: block b fills the output rows from the sum of the row counts
// before it (row_offset is not read), each column moved by its col_offset.
// Sizing: every row length in one task, then the prefix-sum step; fill: one
// index a block.
template <class Value, class Index, class Space>
void SpBlasOpsStructureImpl<Value, Index, Space>::csr_merge_rows(Space& space, Index nblocks, MergeView* blocks,
                                                                 CsrView out) {
  if (!spsteps::isFillCall(out)) {
    spm::parallel_single(space, QUARN_LAMBDA(Index) {
      Index first = 0;
      for (Index b = 0; b < nblocks; ++b) {
        const MergeView& block = blocks[b];
        if (block.nrows <= 0) continue;
        for (Index i = 0; i < block.nrows; ++i) {
          out.row_begin[first + i + 1] = block.row_begin[i + 1] - block.row_begin[i];
        }
        first += block.nrows;
      }
    });
    spsteps::prefixSumRowBegin(space, out.nrows, out.row_begin);
    return;
  }
  spm::parallel_for(range(space, nblocks), QUARN_LAMBDA(Index b) {
    const MergeView& block = blocks[b];
    const Index first = spstructure::firstRowOfBlock(blocks, b);
    for (Index i = 0; i < block.nrows; ++i) {
      Index p = out.row_begin[first + i];
      const Index end = block.row_begin[i + 1];
      for (Index j = block.row_begin[i]; j < end; ++j, ++p) {
        out.col[p] = block.col[j] + block.col_offset;
        out.val[p] = block.val[j];
      }
    }
  });
}

// Writes src's rows into dst from row first_row on, behind the entries dst
// already holds (dst.row_begin[first_row], which the call for the preceding
// block wrote; the call for row 0 writes it). A null src.row_begin stands for
// src.nrows empty rows. entry_offset is not read: positions come from dst's row
// pointer.
template <class Value, class Index, class Space>
void SpBlasOpsStructureImpl<Value, Index, Space>::csr_append_rows(Space& space, CsrView dst, Index first_row, Index,
                                                                  CsrView src) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    if (first_row == 0) dst.row_begin[0] = 0;
    Index running = src.nrows > 0 ? dst.row_begin[first_row] : 0;
    for (Index i = 0; i < src.nrows; ++i) {
      if (src.row_begin != nullptr) running += src.row_begin[i + 1] - src.row_begin[i];
      dst.row_begin[first_row + i + 1] = running;
    }
  });
  if (src.row_begin == nullptr) return;
  spm::parallel_for(range(space, src.nrows), QUARN_LAMBDA(Index i) {
    const Index start = src.row_begin[i];
    const Index end = src.row_begin[i + 1];
    const Index base = dst.row_begin[first_row + i];
    for (Index j = start; j < end; ++j) {
      dst.col[base + j - start] = src.col[j];
      dst.val[base + j - start] = src.val[j];
    }
  });
}

// ---- Conversion to dense -----------------------------------------------------

// Zeroes the m x n row-major array, then writes each row's entries in storage
// order (a column stored twice keeps the later value). Extents and positions
// are 64-bit for both index types; the zeroing body takes its position as
// int64_t so that positions beyond 2^31 reach it whole.
template <class Value, class Index, class Space>
void SpBlasOpsStructureImpl<Value, Index, Space>::csr2dense(Space& space, Index m, Index n, const Index* row_ptr,
                                                            const Index* col_idx, const Value* values,
                                                            Value* dense) {
  spm::parallel_for(range(space, spstructure::denseExtent(m, n)), QUARN_LAMBDA(int64_t e) { dense[e] = Value(); });
  spm::parallel_for(range(space, m), QUARN_LAMBDA(Index i) {
    Value* row = dense + static_cast<int64_t>(i) * static_cast<int64_t>(n);
    const Index end = row_ptr[i + 1];
    for (Index j = row_ptr[i]; j < end; ++j) row[col_idx[j]] = values[j];
  });
}

// ---- Element access ----------------------------------------------------------

// One task each. found (and out) are written first, whatever follows; a row
// outside [0, rows) then reads and writes nothing else, so a 0 x 0 matrix with a
// null row pointer is safe. Inside, the first position of row i storing column j
// wins; nothing is ever inserted. cols is not read.
template <class Value, class Index, class Space>
void SpBlasOpsStructureImpl<Value, Index, Space>::get_element_value(Space& space, Index rows, Index,
                                                                    const Index* row_ptr, const Index* col_idx,
                                                                    const Value* values, Index i, Index j,
                                                                    Value* out, int* found) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    *found = 0;
    *out = Value();
    if (i < 0 || i >= rows) return;
    for (Index k = row_ptr[i]; k < row_ptr[i + 1]; ++k) {
      if (col_idx[k] == j) {
        *found = 1;
        *out = values[k];
        return;
      }
    }
  });
}

template <class Value, class Index, class Space>
void SpBlasOpsStructureImpl<Value, Index, Space>::set_element_value(Space& space, Index rows, Index,
                                                                    const Index* row_ptr, const Index* col_idx,
                                                                    Value* values, Index i, Index j, Value v,
                                                                    int* found) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    *found = 0;
    if (i < 0 || i >= rows) return;
    for (Index k = row_ptr[i]; k < row_ptr[i + 1]; ++k) {
      if (col_idx[k] == j) {
        *found = 1;
        values[k] = v;
        return;
      }
    }
  });
}

}  // namespace quarn
