// Plain views of matrices handed to kernels. A view holds sizes and raw pointers
// only: copying it never copies the arrays, and the arrays must outlive the
// kernel call. Single views travel by value as kernel arguments; operations over
// several blocks take a contiguous array of views in the memory of the device
// that runs them, built on the host and copied byte for byte. Host and device
// code therefore share these exact layouts (checked below).
#pragma once

#include <cstddef>
#include <type_traits>

namespace quarn {

// One dense matrix: the sizes and the device address of rows x cols elements.
// The storage order is not part of the view; the Layout of the kernel that
// reads it names it.
template <class Value, class Index>
struct COT_RawMat {
  Index rows;
  Index cols;
  Value* data;
};

// One CSR matrix. Row i holds the entries at positions row_begin[i] up to, but
// not including, row_end[i]; row_end is always row_begin + 1 (both point into
// one row pointer array). Rows need not be sorted and may repeat a column.
template <class Value, class Index>
struct COT_CSRRawMat {
  Index nrows;
  Index ncols;
  Index nnz;
  Index* row_begin;
  Index* row_end;
  Index* col;
  Value* val;
};

// One block of a matrix cut into blocks: the CSR fields, then the global row and
// column at which the block starts (global column of entry j: col[j] + col_offset).
template <class Value, class Index>
struct COT_MergeCSRRawMat {
  Index nrows;
  Index ncols;
  Index nnz;
  Index* row_begin;
  Index* row_end;
  Index* col;
  Value* val;
  Index row_offset;
  Index col_offset;
};

// One column block of the local rows of a distributed CSR matrix: the CSR
// fields, the global number of the first local row and of the block's first
// column, the column part the block covers (the rank owning those columns),
// the block's column-vector buffer x (indexed by col) and its scratch result
// buffer y (nrows entries).
template <class Value, class Index>
struct COT_SpMVCSRRawMat {
  Index nrows;
  Index ncols;
  Index nnz;
  Index* row_begin;
  Index* row_end;
  Index* col;
  Value* val;
  Index row_offset;
  Index col_offset;
  int part;  // 32 bits for both index types
  Value* x;
  Value* y;
};

namespace rawmat_layout {

// The views must copy byte for byte between host and GPU, and the shared
// leading fields must sit where a COT_CSRRawMat has them.
template <class V, class I>
constexpr bool sharesCsrPrefix() {
  using C = COT_CSRRawMat<V, I>;
  using M = COT_MergeCSRRawMat<V, I>;
  using S = COT_SpMVCSRRawMat<V, I>;
  return std::is_trivially_copyable<C>::value && std::is_standard_layout<C>::value &&
         std::is_trivially_copyable<M>::value && std::is_standard_layout<M>::value &&
         std::is_trivially_copyable<S>::value && std::is_standard_layout<S>::value &&
         offsetof(M, nrows) == offsetof(C, nrows) && offsetof(S, nrows) == offsetof(C, nrows) &&
         offsetof(M, ncols) == offsetof(C, ncols) && offsetof(S, ncols) == offsetof(C, ncols) &&
         offsetof(M, nnz) == offsetof(C, nnz) && offsetof(S, nnz) == offsetof(C, nnz) &&
         offsetof(M, row_begin) == offsetof(C, row_begin) && offsetof(S, row_begin) == offsetof(C, row_begin) &&
         offsetof(M, row_end) == offsetof(C, row_end) && offsetof(S, row_end) == offsetof(C, row_end) &&
         offsetof(M, col) == offsetof(C, col) && offsetof(S, col) == offsetof(C, col) &&
         offsetof(M, val) == offsetof(C, val) && offsetof(S, val) == offsetof(C, val) &&
         offsetof(S, row_offset) == offsetof(M, row_offset) && offsetof(S, col_offset) == offsetof(M, col_offset) &&
         sizeof(S::part) == 4;
}

static_assert(sharesCsrPrefix<double, int>() && sharesCsrPrefix<double, long>() &&
                  sharesCsrPrefix<int, int>() && sharesCsrPrefix<long, long>(),
              "raw views must be plain records sharing the CSR fields at equal offsets");
static_assert(std::is_trivially_copyable<COT_RawMat<double, int>>::value &&
                  std::is_standard_layout<COT_RawMat<double, int>>::value,
              "COT_RawMat must be a plain record");

}  // namespace rawmat_layout
}  // namespace quarn
