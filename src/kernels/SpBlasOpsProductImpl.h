// The sparse kernels' products and sums, for one execution space:
// kernel bodies written once and run by the host chunk loop (SpBlasOpsProduct.cpp)
// or on the GPU (SpBlasOpsProduct.cu and SpBlasOpsProductLong.cu, which include
// GpuLaunch.h first). Branches are decided on the host from argument values.
//
// Values combine through vops (ValueOps.h): integers wrap, floating values round
// every product and sum on the host (a GPU may fuse a product into the sum that
// follows it), complex values use Complex.h's plain formulas. No entry is ever
// dropped for its value: explicit zeros and cancellations stay stored.
#pragma once

#include "kernels/Complex.h"
#include "kernels/HashTableSlot.h"
#include "kernels/RawMat.h"
#include "kernels/SortRow.h"
#include "kernels/SpBlasOpsSteps.h"
#include "kernels/ValueOps.h"
#include "utils/Parallel.h"

namespace quarn {

template <class Value, class Index, class Space>
struct SpBlasOpsProductImpl {
  using CsrView = COT_CSRRawMat<Value, Index>;
  using BlockView = COT_MergeCSRRawMat<Value, Index>;
  using SpMVView = COT_SpMVCSRRawMat<Value, Index>;
  using Slot = HashTableSlot<Index, Index>;

  static void csr_matmul(Space& space, Index m, Index n, Index k, const Index* rpA, const Index* colA,
                         const Value* valA, const Index* rpB, const Index* colB, const Value* valB, Index* rpC,
                         Index* colC, Value* valC, Index* mark);
  static void csr_matadd(Space& space, Value alpha, CsrView A, Value beta, CsrView B, CsrView C, CsrView D);
  static void csr_matadd_hash(Space& space, Value alpha, CsrView A, Value beta, CsrView B, CsrView C, Slot* slots);
  static void csr_matadd_vec(Space& space, Index m, Index K, const CsrView* inputs, CsrView C, Index* mark);
  static void csr_matmul_aDA(Space& space, Value alpha, const Value* d, BlockView A);
  static void csr_matmul_aAD(Space& space, Value alpha, SpMVView A);
  static void csr_axpby_diag(Space& space, Value alpha, const Value* d1, Value beta, const Value* d2, BlockView A,
                             BlockView C);

 private:
  static spm::RangePolicy<Space> rows(Space& space, Index n) { return spm::RangePolicy<Space>(&space, 0, n); }
};

// ---- Row steps -----------------------------------------------------------------

namespace spproduct {

// Gustavson's product, sizing pass: the number of distinct columns reached from
// each row of A, then the running sum. mark[c] == i marks column c counted for
// row i; values are not read.
template <class Index>
QUARN_HOST_DEVICE void countProductRows(Index m, Index k, const Index* rpA, const Index* colA, const Index* rpB,
                                        const Index* colB, Index* rpC, Index* mark) {
  for (Index c = 0; c < k; ++c) mark[c] = -1;
  for (Index i = 0; i < m; ++i) {
    Index count = 0;
    for (Index p = rpA[i]; p < rpA[i + 1]; ++p) {
      const Index j = colA[p];
      for (Index q = rpB[j]; q < rpB[j + 1]; ++q) {
        const Index c = colB[q];
        if (mark[c] != i) {
          mark[c] = i;
          ++count;
        }
      }
    }
    rpC[i + 1] = count;
  }
  spsteps::accumulateRowCounts(m, rpC);
}

// Gustavson's product, fill pass: a column is appended to row i when first
// touched and later products are added to it. mark[c] holds the position where
// column c was last placed, so a mark below the row's start (or -1) is stale.
template <class Value, class Index>
QUARN_HOST_DEVICE void fillProductRows(Index m, Index k, const Index* rpA, const Index* colA, const Value* valA,
                                       const Index* rpB, const Index* colB, const Value* valB, Index* rpC,
                                       Index* colC, Value* valC, Index* mark) {
  for (Index c = 0; c < k; ++c) mark[c] = -1;
  rpC[0] = 0;
  for (Index i = 0; i < m; ++i) {
    const Index start = rpC[i];
    Index pos = start;
    for (Index p = rpA[i]; p < rpA[i + 1]; ++p) {
      const Index j = colA[p];
      const Value a = valA[p];
      for (Index q = rpB[j]; q < rpB[j + 1]; ++q) {
        const Index c = colB[q];
        const Value v = vops::mul(valB[q], a);
        if (mark[c] < start) {
          mark[c] = pos;
          colC[pos] = c;
          valC[pos] = v;
          ++pos;
        } else {
          valC[mark[c]] = vops::add(valC[mark[c]], v);
        }
      }
    }
  }
}

// Sorted merge, row i: sorts the rows of A and B in place, then merges them into
// D from the row's scratch start. Equal columns pair one to one in storage
// order; the surplus of either operand is kept scaled alone. The row's count
// goes to C.row_begin[i + 1].
template <class Value, class Index>
QUARN_HOST_DEVICE void mergeSortedRow(Index i, Value alpha, const COT_CSRRawMat<Value, Index>& A, Value beta,
                                      const COT_CSRRawMat<Value, Index>& B, const COT_CSRRawMat<Value, Index>& C,
                                      const COT_CSRRawMat<Value, Index>& D) {
  Index a = A.row_begin[i], b = B.row_begin[i];
  const Index aEnd = A.row_end[i], bEnd = B.row_end[i];
  sort_row(A.col + a, A.val + a, aEnd - a);
  sort_row(B.col + b, B.val + b, bEnd - b);
  const Index start = a + b;
  Index p = start;
  for (; a < aEnd && b < bEnd; ++p) {
    const Index ca = A.col[a], cb = B.col[b];
    if (ca < cb) {
      D.col[p] = ca;
      D.val[p] = vops::mul(alpha, A.val[a++]);
    } else if (cb < ca) {
      D.col[p] = cb;
      D.val[p] = vops::mul(beta, B.val[b++]);
    } else {
      D.col[p] = ca;
      D.val[p] = vops::add(vops::mul(alpha, A.val[a++]), vops::mul(beta, B.val[b++]));
    }
  }
  for (; a < aEnd; ++a, ++p) {
    D.col[p] = A.col[a];
    D.val[p] = vops::mul(alpha, A.val[a]);
  }
  for (; b < bEnd; ++b, ++p) {
    D.col[p] = B.col[b];
    D.val[p] = vops::mul(beta, B.val[b]);
  }
  C.row_begin[i + 1] = p - start;
}

// Sorted merge, fill: row i of C is the merged row kept in D.
template <class Value, class Index>
QUARN_HOST_DEVICE void copyMergedRow(Index i, const COT_CSRRawMat<Value, Index>& A,
                                     const COT_CSRRawMat<Value, Index>& B, const COT_CSRRawMat<Value, Index>& C,
                                     const COT_CSRRawMat<Value, Index>& D) {
  const Index from = A.row_begin[i] + B.row_begin[i], to = C.row_begin[i];
  const Index n = C.row_begin[i + 1] - to;
  for (Index k = 0; k < n; ++k) {
    C.col[to + k] = D.col[from + k];
    C.val[to + k] = D.val[from + k];
  }
}

// The hash-table sum's view of row i: its table in the slot array (one slot per
// input entry of the row; the slot count is kept in 32 bits).
template <class Value, class Index>
struct HashRow {
  Index aBegin, aEnd, bBegin, bEnd;
  HashTableSlot<Index, Index>* table;
  int size;

  QUARN_HOST_DEVICE HashRow(Index i, const COT_CSRRawMat<Value, Index>& A, const COT_CSRRawMat<Value, Index>& B,
                            HashTableSlot<Index, Index>* slots)
      : aBegin(A.row_begin[i]), aEnd(A.row_begin[i + 1]), bBegin(B.row_begin[i]), bEnd(B.row_begin[i + 1]),
        table(slots + (aBegin + bBegin)), size(static_cast<int>((aEnd - aBegin) + (bEnd - bBegin))) {}
};

// Hash-table sum, counting: clears row i's table, inserts A's columns and then
// B's in storage order, numbering each new column from 0, and stores how many
// there are in C.row_begin[i + 1].
template <class Value, class Index>
QUARN_HOST_DEVICE void countHashRow(Index i, const COT_CSRRawMat<Value, Index>& A,
                                    const COT_CSRRawMat<Value, Index>& B, const COT_CSRRawMat<Value, Index>& C,
                                    HashTableSlot<Index, Index>* slots) {
  const HashRow<Value, Index> row(i, A, B, slots);
  for (int s = 0; s < row.size; ++s) row.table[s].state = kSlotEmpty;
  Index count = 0;
  for (Index p = row.aBegin; p < row.aEnd; ++p) {
    if (slot_insert(row.table, row.size, A.col[p], count) == SlotInsertOutcome::inserted) ++count;
  }
  for (Index p = row.bBegin; p < row.bEnd; ++p) {
    if (slot_insert(row.table, row.size, B.col[p], count) == SlotInsertOutcome::inserted) ++count;
  }
  C.row_begin[i + 1] = count;
}

// Hash-table sum, filling one operand's entries into row i of C (at rowStart,
// rowLength places). A column the table does not hold at a place inside the row
// (the table or the operands changed since the sizing call) is skipped: the
// position is then unknown, and nothing may be written outside the row.
template <class Value, class Index>
QUARN_HOST_DEVICE void addHashEntries(const HashRow<Value, Index>& row, Index begin, Index end, const Index* col,
                                      const Value* val, Value factor, Index rowStart, Index rowLength,
                                      const COT_CSRRawMat<Value, Index>& C) {
  for (Index p = begin; p < end; ++p) {
    const HashTableSlot<Index, Index>* slot = slot_find<Index, Index>(row.table, row.size, col[p]);
    if (slot == nullptr || slot->value < 0 || slot->value >= rowLength) continue;
    const Index at = rowStart + slot->value;
    C.col[at] = col[p];
    C.val[at] = vops::add(C.val[at], vops::mul(factor, val[p]));
  }
}

// Hash-table sum, filling: row i of C from zero, A's terms before B's, each in
// storage order.
template <class Value, class Index>
QUARN_HOST_DEVICE void fillHashRow(Index i, Value alpha, const COT_CSRRawMat<Value, Index>& A, Value beta,
                                   const COT_CSRRawMat<Value, Index>& B, const COT_CSRRawMat<Value, Index>& C,
                                   HashTableSlot<Index, Index>* slots) {
  const HashRow<Value, Index> row(i, A, B, slots);
  const Index start = C.row_begin[i], length = C.row_begin[i + 1] - start;
  for (Index p = 0; p < length; ++p) C.val[start + p] = Value();
  addHashEntries(row, row.aBegin, row.aEnd, A.col, A.val, alpha, start, length, C);
  addHashEntries(row, row.bBegin, row.bEnd, B.col, B.val, beta, start, length, C);
}

// Sum of K matrices, counting: the distinct columns of each row over all
// inputs (the marker cleared over C.ncols for every row), then the running sum.
template <class Value, class Index>
QUARN_HOST_DEVICE void countSumRows(Index m, Index K, const COT_CSRRawMat<Value, Index>* inputs,
                                    const COT_CSRRawMat<Value, Index>& C, Index* mark) {
  C.row_begin[0] = 0;
  for (Index i = 0; i < m; ++i) {
    for (Index c = 0; c < C.ncols; ++c) mark[c] = -1;
    Index count = 0;
    for (Index k = 0; k < K; ++k) {
      const COT_CSRRawMat<Value, Index>& in = inputs[k];
      for (Index p = in.row_begin[i]; p < in.row_begin[i + 1]; ++p) {
        if (mark[in.col[p]] < 0) {
          mark[in.col[p]] = 1;
          ++count;
        }
      }
    }
    C.row_begin[i + 1] = count;
  }
  spsteps::accumulateRowCounts(C.nrows, C.row_begin);
}

// Sum of K matrices, filling: each column's first value is stored where it is
// first met, later ones are added to it; mark[c] is that position in C.
template <class Value, class Index>
QUARN_HOST_DEVICE void fillSumRows(Index m, Index K, const COT_CSRRawMat<Value, Index>* inputs,
                                   const COT_CSRRawMat<Value, Index>& C, Index* mark) {
  for (Index i = 0; i < m; ++i) {
    for (Index c = 0; c < C.ncols; ++c) mark[c] = -1;
    Index pos = C.row_begin[i];
    for (Index k = 0; k < K; ++k) {
      const COT_CSRRawMat<Value, Index>& in = inputs[k];
      for (Index p = in.row_begin[i]; p < in.row_begin[i + 1]; ++p) {
        const Index c = in.col[p];
        if (mark[c] < 0) {
          mark[c] = pos;
          C.col[pos] = c;
          C.val[pos] = in.val[p];
          ++pos;
        } else {
          C.val[mark[c]] = vops::add(C.val[mark[c]], in.val[p]);
        }
      }
    }
  }
}

// Diagonal update: where row i's diagonal lies. Row i and local column j are on
// the diagonal when i + row_offset == j + col_offset.
template <class Value, class Index>
struct DiagonalOfRow {
  Index column;  // the local column of the diagonal position
  bool inBlock;  // 0 <= column < A.ncols

  QUARN_HOST_DEVICE DiagonalOfRow(Index i, const COT_MergeCSRRawMat<Value, Index>& A)
      : column(i + A.row_offset - A.col_offset), inBlock(column >= 0 && column < A.ncols) {}
};

// Diagonal update, counting: row i's length, plus one when its diagonal
// position lies in the block but holds no entry. An empty row reads no column.
template <class Value, class Index>
QUARN_HOST_DEVICE void countDiagonalRow(Index i, const COT_MergeCSRRawMat<Value, Index>& A,
                                        const COT_MergeCSRRawMat<Value, Index>& C) {
  const DiagonalOfRow<Value, Index> diag(i, A);
  bool found = false;
  for (Index p = A.row_begin[i]; p < A.row_end[i] && !found; ++p) found = A.col[p] == diag.column;
  C.row_begin[i + 1] = (A.row_end[i] - A.row_begin[i]) + (diag.inBlock && !found ? 1 : 0);
}

// Diagonal update, filling: A's row in stored order, every diagonal entry
// replaced by (alpha d1_i) + (beta d2_i) a_ii (the second term left out when
// beta is zero, so a NaN old diagonal cannot leak in), a missing diagonal in
// the block appended as alpha d1_i.
template <class Value, class Index>
QUARN_HOST_DEVICE void fillDiagonalRow(Index i, Value alpha, const Value* d1, Value beta, const Value* d2,
                                       bool betaIsZero, const COT_MergeCSRRawMat<Value, Index>& A,
                                       const COT_MergeCSRRawMat<Value, Index>& C) {
  const DiagonalOfRow<Value, Index> diag(i, A);
  const Value a = d1 != nullptr ? d1[i] : Value(0);
  const Value b = d2 != nullptr ? d2[i] : Value(1);
  const Value alphaA = vops::mul(alpha, a);
  Index p = C.row_begin[i];
  bool found = false;
  for (Index k = A.row_begin[i]; k < A.row_end[i]; ++k, ++p) {
    C.col[p] = A.col[k];
    if (A.col[k] == diag.column) {
      found = true;
      const Value t = betaIsZero ? Value() : vops::mul(vops::mul(beta, b), A.val[k]);
      C.val[p] = vops::add(alphaA, t);
    } else {
      C.val[p] = A.val[k];
    }
  }
  if (!found && diag.inBlock) {
    C.col[p] = diag.column;
    C.val[p] = alphaA;
  }
}

}  // namespace spproduct

// ---- Operations ----------------------------------------------------------------

// One single task in both calls: the product's passes are sequential.
template <class Value, class Index, class Space>
void SpBlasOpsProductImpl<Value, Index, Space>::csr_matmul(Space& space, Index m, Index /*n*/, Index k,
                                                           const Index* rpA, const Index* colA, const Value* valA,
                                                           const Index* rpB, const Index* colB, const Value* valB,
                                                           Index* rpC, Index* colC, Value* valC, Index* mark) {
  const CsrView out{m, k, 0, rpC, rpC + 1, colC, valC};
  if (spsteps::isFillCall(out)) {
    spm::parallel_single(space, QUARN_LAMBDA(Index) {
      spproduct::fillProductRows(m, k, rpA, colA, valA, rpB, colB, valB, rpC, colC, valC, mark);
    });
  } else {
    spm::parallel_single(space, QUARN_LAMBDA(Index) {
      spproduct::countProductRows(m, k, rpA, colA, rpB, colB, rpC, mark);
    });
  }
}

// Sizing: merge every row into D, then the prefix sum. Fill: copy from D.
template <class Value, class Index, class Space>
void SpBlasOpsProductImpl<Value, Index, Space>::csr_matadd(Space& space, Value alpha, CsrView A, Value beta,
                                                           CsrView B, CsrView C, CsrView D) {
  if (spsteps::isFillCall(C)) {
    spm::parallel_for(rows(space, A.nrows), QUARN_LAMBDA(Index i) { spproduct::copyMergedRow(i, A, B, C, D); });
    return;
  }
  spm::parallel_for(rows(space, A.nrows),
                    QUARN_LAMBDA(Index i) { spproduct::mergeSortedRow(i, alpha, A, beta, B, C, D); });
  spsteps::prefixSumRowBegin(space, C.nrows, C.row_begin);
}

// Sizing: build and count every row's table, then the prefix sum. Fill: look
// every entry up in its row's table.
template <class Value, class Index, class Space>
void SpBlasOpsProductImpl<Value, Index, Space>::csr_matadd_hash(Space& space, Value alpha, CsrView A, Value beta,
                                                                CsrView B, CsrView C, Slot* slots) {
  if (spsteps::isFillCall(C)) {
    spm::parallel_for(rows(space, A.nrows),
                      QUARN_LAMBDA(Index i) { spproduct::fillHashRow(i, alpha, A, beta, B, C, slots); });
    return;
  }
  spm::parallel_for(rows(space, A.nrows), QUARN_LAMBDA(Index i) { spproduct::countHashRow(i, A, B, C, slots); });
  spsteps::prefixSumRowBegin(space, C.nrows, C.row_begin);
}

// One single task in both calls; the inputs' views are read where they lie.
template <class Value, class Index, class Space>
void SpBlasOpsProductImpl<Value, Index, Space>::csr_matadd_vec(Space& space, Index m, Index K,
                                                               const CsrView* inputs, CsrView C, Index* mark) {
  if (spsteps::isFillCall(C)) {
    spm::parallel_single(space, QUARN_LAMBDA(Index) { spproduct::fillSumRows(m, K, inputs, C, mark); });
  } else {
    spm::parallel_single(space, QUARN_LAMBDA(Index) { spproduct::countSumRows(m, K, inputs, C, mark); });
  }
}

// The row factor alpha d_i is rounded before it meets the row's entries.
template <class Value, class Index, class Space>
void SpBlasOpsProductImpl<Value, Index, Space>::csr_matmul_aDA(Space& space, Value alpha, const Value* d,
                                                               BlockView A) {
  spm::parallel_for(rows(space, A.nrows), QUARN_LAMBDA(Index i) {
    const Index b = A.row_begin[i], e = A.row_end[i];
    if (b >= e) return;
    const Value s = vops::mul(alpha, d[i]);
    for (Index p = b; p < e; ++p) A.val[p] = vops::mul(s, A.val[p]);
  });
}

// The factor alpha x_c, x indexed by the stored (block-local) column, is rounded
// before it meets the entry.
template <class Value, class Index, class Space>
void SpBlasOpsProductImpl<Value, Index, Space>::csr_matmul_aAD(Space& space, Value alpha, SpMVView A) {
  spm::parallel_for(rows(space, A.nrows), QUARN_LAMBDA(Index i) {
    for (Index p = A.row_begin[i]; p < A.row_end[i]; ++p) {
      const Value s = vops::mul(alpha, A.x[A.col[p]]);
      A.val[p] = vops::mul(s, A.val[p]);
    }
  });
}

// Sizing: count every row, then the prefix sum. Fill: copy every row with its
// diagonal updated. The factors are read by the fill call only.
template <class Value, class Index, class Space>
void SpBlasOpsProductImpl<Value, Index, Space>::csr_axpby_diag(Space& space, Value alpha, const Value* d1,
                                                               Value beta, const Value* d2, BlockView A,
                                                               BlockView C) {
  if (spsteps::isFillCall(C)) {
    const bool betaIsZero = vops::isZero(beta);
    spm::parallel_for(rows(space, C.nrows), QUARN_LAMBDA(Index i) {
      spproduct::fillDiagonalRow(i, alpha, d1, beta, d2, betaIsZero, A, C);
    });
    return;
  }
  spm::parallel_for(rows(space, C.nrows), QUARN_LAMBDA(Index i) { spproduct::countDiagonalRow(i, A, C); });
  spsteps::prefixSumRowBegin(space, C.nrows, C.row_begin);
}

}  // namespace quarn
