// Sparse kernels on raw CSR arrays and views (kernels/RawMat.h): products with
// vectors and relaxation sweeps, structure operations, products and sums of
// sparse matrices, and the kernels of smoothed aggregation. Every operation
// takes the device first and runs on the host (in contiguous chunks, on the
// calling thread) or on that GPU, returning once
// its results are in memory. A HIP or unknown device does nothing; a GPU missing
// from the device table is fatal.
//
// Common preconditions: every array, and every array of views, lies in the
// memory of the device given first; callers own and allocate all memory. Row
// pointers hold nrows + 1 non-decreasing offsets. The kernels validate nothing
// else: sizes, column ranges and capacities are the callers' contracts.
//
// Operations whose output size depends on their input are called twice (see
// kernels/SpBlasOpsSteps.h): the sizing call, with the output's col or val
// null, writes its row pointer; the fill call, with both present, its entries.
#pragma once

#include "kernels/AggregateData.h"
#include "kernels/Complex.h"
#include "kernels/HashTableSlot.h"
#include "kernels/RawMat.h"
#include "kernels/SortRow.h"
#include "utils/Device.h"

namespace quarn {

template <class Value, class Index>
class SpBlasOps {
 public:
  using Real = RealType<Value>;  // Value itself, or the part type of a complex Value

  // ---- Products with vectors and relaxation (SpBlasOpsSpMV*) ------------------
  // y = alpha A x + beta y over rows [0, n); a zero beta (-0 too, NaN not) never reads y. row_end, ncols unread.
  static void aAxpby(const Device& device, Value alpha, Index n, Index ncols, const Index* row_ptr,
                     const Index* row_end, const Index* col_idx, const Value* values, const Value* x, Value beta,
                     Value* y);
  // aAxpby for vectors k < nvec at x + k ldx and y + k ldy, one product (launch) after another.
  static void aAxpby_multi(const Device& device, Value alpha, Index n, Index ncols, const Index* row_ptr,
                           const Index* col_idx, const Value* values, Index nvec, Index ldx, const Value* x,
                           Value beta, Index ldy, Value* y);
  // y[i] += ((b[i] - (A x)[i]) omega) / a_ii (last entry in column i, else 1); x and y must differ.
  static void jacobi(const Device& device, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                     const Value* values, const Value* x, const Value* b, Value* y, Value omega);
  // y[i] += (b[i] - (A x)[i]) omega; x and y must differ.
  static void richardson(const Device& device, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                         const Value* values, const Value* x, const Value* b, Value* y, Value omega);
  // y[i] += (b[i] - (A x)[i]) omega a_ii / |row i|_p^2, or y[i] = x[i] where mask[i] < 0; fatal unless p > 0.
  static void jacobi_diagLp(const Device& device, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                            const Value* values, const Value* x, const Value* b, Value* y, Value omega, Real p,
                            const Index* mask);
  // diag[i] = first entry with col + col_shift == i + row_shift; rows without one stay unwritten.
  static void csr_diag(const Device& device, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                       const Value* values, Value* diag, Index row_shift, Index col_shift);
  // diag[i] = the diagonal entry of the last view holding one, else 0; nblocks < 1 writes nothing.
  static void par_csr_diag(const Device& device, Index n, Index nblocks, COT_SpMVCSRRawMat<Value, Index>* blocks,
                           Value* diag);
  // out[i] = Lp norm of row i over all views (p = +inf: largest modulus); fatal unless p > 0; no views: no write.
  static void par_csr_row_norm_lp(const Device& device, Index n, Index nblocks,
                                  COT_SpMVCSRRawMat<Value, Index>* blocks, Real p, Real* out);
  // One SOR sweep in place (forward, backward, or through order; negative entries skip), a single task.
  static void sor(const Device& device, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                  const Value* values, const Value* b, Value* x, Value omega, int forward, const Index* order);
  // One SOR sweep over column blocks: own blocks (part == rank) read x, others their x buffer; divisor diag.
  static void par_sor(const Device& device, Index n, Index rank, Index nblocks, COT_SpMVCSRRawMat<Value, Index>* blocks,
                      const Value* b, const Value* diag, Value* x, Value omega, int forward, const Index* order);

  // ---- Structure operations (SpBlasOpsStructure*) -----------------------------

  // Plain transpose into cols + 1, nnz and nnz entries, rows sorted, duplicates in order; columns in [0, cols).
  static void csr_transpose(const Device& device, Index rows, Index cols, const Index* row_ptr,
                            const Index* col_idx, const Value* values, Index* out_row_ptr, Index* out_col_idx,
                            Value* out_values);
  // counts[i] = length of row i for i < mat.nrows; counts holds mat.nrows entries (n is not read).
  static void get_row_element_count(const Device& device, COT_CSRRawMat<Value, Index> mat, Index n,
                                    Index* counts);
  // counts[c] = number of entries in column c, c < n; every column of mat lies in [0, n).
  static void get_col_element_count(const Device& device, COT_CSRRawMat<Value, Index> mat, Index n,
                                    Index* counts);
  // Sorts every row by ascending column in place (stable; cols is not read).
  static void csr_sort_rows(const Device& device, Index rows, Index cols, const Index* row_ptr, Index* col_idx,
                            Value* values);
  // Two calls: row k = A's row rows[k], or rows at own numbers (keep_positions); rows fit A and out.
  static void get_selected_rows(const Device& device, COT_CSRRawMat<Value, Index> A, Index count,
                                const Index* rows, COT_CSRRawMat<Value, Index> out, int keep_positions);
  // Two calls: A's entries whose column is in the ascending list, at column + shift; out has A.nrows rows.
  static void get_selected_cols(const Device& device, COT_CSRRawMat<Value, Index> A, Index k,
                                const Index* list, COT_CSRRawMat<Value, Index> out, Index shift);
  // Two calls: blocks side by side, each of out.nrows rows; the array of views lies on the device.
  static void csr_merge_cols(const Device& device, Index nblocks, COT_MergeCSRRawMat<Value, Index>* blocks,
                             COT_CSRRawMat<Value, Index> out);
  // Two calls: blocks stacked, out.nrows their total rows; the array of views lies on the device.
  static void csr_merge_rows(const Device& device, Index nblocks, COT_MergeCSRRawMat<Value, Index>* blocks,
                             COT_CSRRawMat<Value, Index> out);
  // src's rows into dst from first_row, whose row start is already set (null src.row_begin: empty rows).
  static void csr_append_rows(const Device& device, COT_CSRRawMat<Value, Index> dst, Index first_row,
                              Index entry_offset, COT_CSRRawMat<Value, Index> src);
  // Zeroes the row-major m x n array, then writes the entries (a later duplicate wins); columns in [0, n).
  static void csr2dense(const Device& device, Index m, Index n, const Index* row_ptr, const Index* col_idx,
                        const Value* values, Value* dense);
  // *found, *out = 1 and the first stored (i, j), else 0 and zero; any i (outside [0, rows): absent).
  static void get_element_value(const Device& device, Index rows, Index cols, const Index* row_ptr,
                                const Index* col_idx, const Value* values, Index i, Index j, Value* out,
                                int* found);
  // Overwrites the first stored (i, j) with v and sets *found = 1, else 0 (never inserts); any i.
  static void set_element_value(const Device& device, Index rows, Index cols, const Index* row_ptr,
                                const Index* col_idx, Value* values, Index i, Index j, Value v, int* found);

  // ---- Products and sums (SpBlasOpsProduct*) ----------------------------------
  // Two-call operations read their factors only in the call named; rows of C come
  // out sorted (csr_matadd), in first-touch order (csr_matmul) or in order of first
  // occurrence (the hash and K-way sums). Explicit zeros are stored.

  // C = A B (m x n times n x k); mark holds k entries; one single task per call.
  static void csr_matmul(const Device& device, Index m, Index n, Index k, const Index* rpA, const Index* colA,
                         const Value* valA, const Index* rpB, const Index* colB, const Value* valB, Index* rpC,
                         Index* colC, Value* valC, Index* mark);
  // C = alpha A + beta B (factors read by the sizing call, which sorts A's and B's rows in place);
  // C.nrows = A.nrows <= B's rows; D's col and val hold nnz(A) + nnz(B) and keep the merged rows
  // from the sizing call to the fill call.
  static void csr_matadd(const Device& device, Value alpha, COT_CSRRawMat<Value, Index> A, Value beta,
                         COT_CSRRawMat<Value, Index> B, COT_CSRRawMat<Value, Index> C,
                         COT_CSRRawMat<Value, Index> D);
  // C = alpha A + beta B through one hash table per row (factors read by the fill call); C.nrows =
  // A.nrows <= B's rows; slots holds nnz(A) + nnz(B), unchanged between the two calls.
  static void csr_matadd_hash(const Device& device, Value alpha, COT_CSRRawMat<Value, Index> A, Value beta,
                              COT_CSRRawMat<Value, Index> B, COT_CSRRawMat<Value, Index> C,
                              HashTableSlot<Index, Index>* slots);
  // C = the sum of the K views in inputs (device memory), rows 0 to m - 1; C.nrows = m; mark holds
  // C.ncols entries and every column lies below C.ncols; one single task per call.
  static void csr_matadd_vec(const Device& device, Index m, Index K, const COT_CSRRawMat<Value, Index>* inputs,
                             COT_CSRRawMat<Value, Index> C, Index* mark);
  // A := alpha diag(d) A in place; d holds A.nrows values; col is not read.
  static void csr_matmul_aDA(const Device& device, Value alpha, const Value* d, COT_MergeCSRRawMat<Value, Index> A);
  // A := alpha A diag(A.x) in place; x covers every stored (block-local) column.
  static void csr_matmul_aAD(const Device& device, Value alpha, COT_SpMVCSRRawMat<Value, Index> A);
  // C = A with each diagonal entry set to alpha d1_i + beta d2_i a_ii (null d1 reads 0, null d2
  // reads 1; factors read by the fill call) and a missing diagonal inside the block appended;
  // C.nrows = A.nrows.
  static void csr_axpby_diag(const Device& device, Value alpha, const Value* d1, Value beta, const Value* d2,
                             COT_MergeCSRRawMat<Value, Index> A, COT_MergeCSRRawMat<Value, Index> C);
  // ---- Aggregation (SpBlasOpsAggregation*) ------------------------------------
  // Strength flags hold one Index per entry (nonzero: strong); aggregate numbers
  // one per row (k >= 0 its aggregate, -1 undecided, -2 removed). Every
  // operation but strength and filter is sequential and runs as single tasks.

  // strength[p] = 1 for an off-diagonal a with a^2 > eps^2 d_i d_c (complex: |a a| > eps^2 Re(d_i d_c)),
  // else 0; the diagonal is i + row_offset == c + col_offset; diag covers every row and stored column.
  static void csr_strength(const Device& device, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                           const Value* values, const Value* diag, Index* strength, Real eps, Index row_offset,
                           Index col_offset);
  // Greedy aggregation of the n x n strength pattern into *count aggregates numbered by smallest member
  // (removed rows -2); renumber and neighbours are work arrays of n entries; columns in [0, n).
  static void csr_aggregate(const Device& device, Index n, Index ncols, const Index* row_ptr,
                            const Index* col_idx, const Index* strength, Index* aggregates, Index* count,
                            Index* renumber, Index* neighbours);
  // One step of the aggregation over column blocks (part == rank: own): work non-null sweeps, else records or
  // record_count non-null applies the records, else initialises (*undone must be 0); work holds n entries.
  static void par_csr_aggregate(const Device& device, Index n, Index rank, Index nstrength,
                                COT_SpMVCSRRawMat<Index, Index>* strength, Index nsquared,
                                COT_SpMVCSRRawMat<Index, Index>* squared, Index* aggregates, Index* owners,
                                Index* counter, Index* undone, AggregateData<Index>* records, Index* record_count,
                                Index* work);
  // Null out: *count = how many of the first *record_count records name rank; else copies those, in
  // order, to out (room for that count).
  static void par_csr_aggregate_select(const Device& device, const AggregateData<Index>* records,
                                       const Index* record_count, Index rank, Index* count,
                                       AggregateData<Index>* out);
  // Two calls: P_tent, one entry 1 in column k for a row of aggregate k >= 0; row_ptr holds n + 1
  // entries (null is fatal); the fill marks unfilled slots column -1, value -10000.
  static void csr_tentative_prolongation(const Device& device, Index n, Index ncols, const Index* aggregates,
                                         Index* row_ptr, Index* col_idx, Value* values);
  // A_F over nblocks views of A (S and A_F with A's structure): strong off-diagonals copied, weak ones 0, every
  // diagonal copied and the last one of a row lowered by the row's weak sum; A_F distinct from A.
  static void csr_tentative_filter(const Device& device, Index n, Index nblocks, COT_SpMVCSRRawMat<Value, Index>* A,
                                   COT_SpMVCSRRawMat<Index, Index>* S, COT_SpMVCSRRawMat<Value, Index>* AF);
  // Two calls: P = (1 - omega) P_tent(i, :) + sum over strong a_ij of (-omega a_ij / d_F) P_tent(j, :), d_F = a_ii
  // + weak sum; marker holds m (P_tent's columns) entries; rpP holds n + 1 entries (null is fatal).
  static void csr_tentative_smooth(const Device& device, Index n, Index ncols, Index m, const Index* rpA,
                                   const Index* colA, const Value* valA, const Index* rpT, const Index* colT,
                                   const Value* valT, const Index* strength, Index* rpP, Index* colP, Value* valP,
                                   Value omega, Index* marker);
};

}  // namespace quarn
