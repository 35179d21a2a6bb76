// Sparse kernels on raw CSR arrays and views (kernels/RawMat.h): products with
// vectors and relaxation sweeps, structure operations, and products and sums of
// sparse matrices. Every operation takes the device first and runs on the host
// (in contiguous chunks, on the calling thread) or on that GPU, returning once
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

#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "kernels/SortRow.h"
#include "utils/Device.h"

namespace quarn {

template <class Value, class Index>
class SpBlasOps {
 public:
  using Real = RealType<Value>;  // Value itself, or the part type of a complex Value

  // ---- Products with vectors and relaxation (SpBlasOpsSpMV*) ------------------

  // ---- Structure operations (SpBlasOpsStructure*) -----------------------------

  // Transpose (not conjugate) into out arrays of cols + 1 and nnz entries; result rows sorted, duplicates
  // kept adjacent in input order. col_idx in [0, cols).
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
  // Two calls: output row k is A's row rows[k] (keep_positions 0), or A's listed rows at their own numbers;
  // listed rows lie in [0, A.nrows) (and below out.nrows when kept), out.nrows >= count when compacted.
  static void get_selected_rows(const Device& device, COT_CSRRawMat<Value, Index> A, Index count,
                                const Index* rows, COT_CSRRawMat<Value, Index> out, int keep_positions);
  // Two calls: keeps A's entries whose column is in the ascending list[0 .. k), at column + shift;
  // out.row_begin holds A.nrows + 1 entries.
  static void get_selected_cols(const Device& device, COT_CSRRawMat<Value, Index> A, Index k,
                                const Index* list, COT_CSRRawMat<Value, Index> out, Index shift);
  // Two calls: joins column blocks side by side (row r of block 0, 1, ...); every block has out.nrows rows;
  // the array of views lies on the device.
  static void csr_merge_cols(const Device& device, Index nblocks, COT_MergeCSRRawMat<Value, Index>* blocks,
                             COT_CSRRawMat<Value, Index> out);
  // Two calls: stacks row blocks in array order; out.nrows is their total row count; the array of views
  // lies on the device.
  static void csr_merge_rows(const Device& device, Index nblocks, COT_MergeCSRRawMat<Value, Index>* blocks,
                             COT_CSRRawMat<Value, Index> out);
  // Writes src's rows into dst from row first_row on; dst.row_begin[first_row] holds the entries before
  // it when first_row > 0; a null src.row_begin means src.nrows empty rows; entry_offset is not read.
  static void csr_append_rows(const Device& device, COT_CSRRawMat<Value, Index> dst, Index first_row,
                              Index entry_offset, COT_CSRRawMat<Value, Index> src);
  // Writes the m x n matrix into the row-major dense array of m·n elements; a column stored twice in a
  // row keeps the later value. Columns lie in [0, n).
  static void csr2dense(const Device& device, Index m, Index n, const Index* row_ptr, const Index* col_idx,
                        const Value* values, Value* dense);
  // *found = 1 and *out = the first stored (i, j), else 0 and zero; i outside [0, rows) reads nothing more.
  static void get_element_value(const Device& device, Index rows, Index cols, const Index* row_ptr,
                                const Index* col_idx, const Value* values, Index i, Index j, Value* out,
                                int* found);
  // Overwrites the first stored (i, j) with v and sets *found = 1, else 0; never inserts; i outside
  // [0, rows) reads nothing more.
  static void set_element_value(const Device& device, Index rows, Index cols, const Index* row_ptr,
                                const Index* col_idx, Value* values, Index i, Index j, Value v, int* found);

  // ---- Products and sums (SpBlasOpsProduct*) ----------------------------------
};

}  // namespace quarn
