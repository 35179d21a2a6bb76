// The sparse kernels' front ends. Each hands its arguments unchanged to the
// namesake operation of the backend that runOnDevice picks for the device; the
// backends are instantiated in the groups' own units (SpBlasOps<Group>.cpp for
// the host, SpBlasOps<Group>.cu and SpBlasOps<Group>Long.cu for the GPU).
#include "kernels/SpBlasOps.h"

#include <glog/logging.h>

#include <type_traits>

#include "kernels/DeviceDispatch.h"
#include "kernels/SpBlasOpsImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

// Declaring each of the four backend groups for both execution spaces as extern template stops
// this unit from instantiating their bodies from SpBlasOpsImpl.h. The front ends below then only
// emit calls, and the linker looks for the instantiations in the groups' own units.
#define QUARN_EXTERN_BACKENDS(V, I)                                   \
  extern template struct SpBlasOpsSpMVImpl<V, I, spm::OpenMP>;        \
  extern template struct SpBlasOpsSpMVImpl<V, I, spm::Cuda>;          \
  extern template struct SpBlasOpsStructureImpl<V, I, spm::OpenMP>;   \
  extern template struct SpBlasOpsStructureImpl<V, I, spm::Cuda>;     \
  extern template struct SpBlasOpsProductImpl<V, I, spm::OpenMP>;     \
  extern template struct SpBlasOpsProductImpl<V, I, spm::Cuda>;       \
  extern template struct SpBlasOpsAggregationImpl<V, I, spm::OpenMP>; \
  extern template struct SpBlasOpsAggregationImpl<V, I, spm::Cuda>;
// Expanded over the same value/index list as the instantiation at the end of the file, so the
// extern declarations and the instantiated front ends cover the same (Value, Index) pairs.
QUARN_FOR_EACH_VALUE_INDEX(QUARN_EXTERN_BACKENDS)
#undef QUARN_EXTERN_BACKENDS

template <class Value, class Index, class Space>
using SpBackend = SpBlasOpsImpl<Value, Index, std::decay_t<Space>>;

// ---- Products with vectors and relaxation ------------------------------------

template <class Value, class Index>
void SpBlasOps<Value, Index>::aAxpby(const Device& device, Value alpha, Index n, Index ncols, const Index* row_ptr,
                                     const Index* row_end, const Index* col_idx, const Value* values, const Value* x,
                                     Value beta, Value* y) {
  // runOnDevice hands the device's execution space to this generic lambda, and one body is
  // instantiated per space type. decltype(space) is a reference type here, which is why SpBackend
  // applies std::decay_t before naming the backend. The lambda captures every argument by
  // reference, so it must not be kept beyond this call.
  runOnDevice(device, [&](auto& space) {
    // This is the one front end in the file that takes row_end as well as row_ptr. The other
    // row-by-row kernels of this group receive a single row pointer array.
    SpBackend<Value, Index, decltype(space)>::aAxpby(space, alpha, n, ncols, row_ptr, row_end, col_idx, values, x,
                                                     beta, y);
  });
}

// The multi-vector product passes nvec, ldx and ldy along with x and y, and, unlike aAxpby, takes
// no row_end.
template <class Value, class Index>
void SpBlasOps<Value, Index>::aAxpby_multi(const Device& device, Value alpha, Index n, Index ncols,
                                           const Index* row_ptr, const Index* col_idx, const Value* values,
                                           Index nvec, Index ldx, const Value* x, Value beta, Index ldy, Value* y) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::aAxpby_multi(space, alpha, n, ncols, row_ptr, col_idx, values, nvec,
                                                           ldx, x, beta, ldy, y);
  });
}

// jacobi takes the same arguments in the same order as richardson below. x and b are read through
// const pointers, and y is a separate writable array, so the iterate that is read and the result
// are distinct arguments.
template <class Value, class Index>
void SpBlasOps<Value, Index>::jacobi(const Device& device, Index n, Index ncols, const Index* row_ptr,
                                     const Index* col_idx, const Value* values, const Value* x, const Value* b,
                                     Value* y, Value omega) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::jacobi(space, n, ncols, row_ptr, col_idx, values, x, b, y, omega);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::richardson(const Device& device, Index n, Index ncols, const Index* row_ptr,
                                         const Index* col_idx, const Value* values, const Value* x, const Value* b,
                                         Value* y, Value omega) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::richardson(space, n, ncols, row_ptr, col_idx, values, x, b, y, omega);
  });
}

// This is one of the two front ends in this group that check p before dispatch;
// par_csr_row_norm_lp is the other. mask and p otherwise travel to the backend with the rest.
template <class Value, class Index>
void SpBlasOps<Value, Index>::jacobi_diagLp(const Device& device, Index n, Index ncols, const Index* row_ptr,
                                            const Index* col_idx, const Value* values, const Value* x,
                                            const Value* b, Value* y, Value omega, Real p, const Index* mask) {
  // p <= 0 has no norm (and NaN none either); the root would divide by zero.
  CHECK(p > 0) << "jacobi_diagLp: p = " << p << " must be positive";
  // Reached only when p > 0 held, because a failed glog CHECK ends the process. The backend may
  // therefore take the exponent as positive and finite-or-infinite, never zero or negative.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::jacobi_diagLp(space, n, ncols, row_ptr, col_idx, values, x, b, y,
                                                            omega, p, mask);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_diag(const Device& device, Index n, Index ncols, const Index* row_ptr,
                                       const Index* col_idx, const Value* values, Value* diag, Index row_shift,
                                       Index col_shift) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_diag(space, n, ncols, row_ptr, col_idx, values, diag, row_shift,
                                                       col_shift);
  });
}

// blocks is a contiguous array of nblocks COT_SpMVCSRRawMat views. Per RawMat.h, such arrays lie
// in the memory of the device that runs the kernel, so a host-built array has to be copied there
// before this call.
template <class Value, class Index>
void SpBlasOps<Value, Index>::par_csr_diag(const Device& device, Index n, Index nblocks,
                                           COT_SpMVCSRRawMat<Value, Index>* blocks, Value* diag) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::par_csr_diag(space, n, nblocks, blocks, diag);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::par_csr_row_norm_lp(const Device& device, Index n, Index nblocks,
                                                  COT_SpMVCSRRawMat<Value, Index>* blocks, Real p, Real* out) {
  // This is the same guard as in jacobi_diagLp. The streamed text is evaluated only when the check
  // fails. For example, p = 0 makes the fatal log name par_csr_row_norm_lp and print "p = 0", and
  // runOnDevice is never reached.
  CHECK(p > 0) << "par_csr_row_norm_lp: p = " << p << " must be positive";
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::par_csr_row_norm_lp(space, n, nblocks, blocks, p, out);
  });
}

// Unlike jacobi, sor has no separate output. b is read-only and x is the only writable vector, so
// the iterate is updated in place. forward is a plain int and order a const Index array, both
// passed through as given.
template <class Value, class Index>
void SpBlasOps<Value, Index>::sor(const Device& device, Index n, Index ncols, const Index* row_ptr,
                                  const Index* col_idx, const Value* values, const Value* b, Value* x, Value omega,
                                  int forward, const Index* order) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::sor(space, n, ncols, row_ptr, col_idx, values, b, x, omega, forward,
                                                  order);
  });
}

// The distributed form of sor. The matrix arrives as nblocks block views together with rank,
// instead of one CSR array. diag is a separate read-only input, and x is again the only writable
// vector.
template <class Value, class Index>
void SpBlasOps<Value, Index>::par_sor(const Device& device, Index n, Index rank, Index nblocks,
                                      COT_SpMVCSRRawMat<Value, Index>* blocks, const Value* b, const Value* diag,
                                      Value* x, Value omega, int forward, const Index* order) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::par_sor(space, n, rank, nblocks, blocks, b, diag, x, omega, forward,
                                                      order);
  });
}

// ---- Structure operations ------------------------------------------------------

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_transpose(const Device& device, Index rows, Index cols, const Index* row_ptr,
                                            const Index* col_idx, const Value* values, Index* out_row_ptr,
                                            Index* out_col_idx, Value* out_values) {
  // csr_transpose reads the input through const pointers and writes only to the three out_ arrays.
  // Nothing in this file allocates them, so the caller provides storage of the sizes the backend
  // writes.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_transpose(space, rows, cols, row_ptr, col_idx, values,
                                                            out_row_ptr, out_col_idx, out_values);
  });
}

// mat travels by value. Copying a COT_CSRRawMat copies its sizes and pointers, never the entries,
// so the arrays it points to must stay alive for the call.
template <class Value, class Index>
void SpBlasOps<Value, Index>::get_row_element_count(const Device& device, COT_CSRRawMat<Value, Index> mat,
                                                    Index n, Index* counts) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::get_row_element_count(space, mat, n, counts);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::get_col_element_count(const Device& device, COT_CSRRawMat<Value, Index> mat,
                                                    Index n, Index* counts) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::get_col_element_count(space, mat, n, counts);
  });
}

// row_ptr is passed read-only while col_idx and values are writable. The number of entries in each
// row therefore cannot change through this call; only the order of entries inside a row can.
template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_sort_rows(const Device& device, Index rows, Index cols, const Index* row_ptr,
                                            Index* col_idx, Value* values) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_sort_rows(space, rows, cols, row_ptr, col_idx, values);
  });
}

// out is a view passed by value. The backend can fill the arrays it points to, but any change to
// its nrows, ncols or nnz fields stays inside the callee and never reaches the caller.
// keep_positions is a plain int passed through.
template <class Value, class Index>
void SpBlasOps<Value, Index>::get_selected_rows(const Device& device, COT_CSRRawMat<Value, Index> A,
                                                Index count, const Index* rows, COT_CSRRawMat<Value, Index> out,
                                                int keep_positions) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::get_selected_rows(space, A, count, rows, out, keep_positions);
  });
}

// k and list pass through unchanged together with shift. As with get_selected_rows, only the
// arrays behind the by-value view out can carry results back.
template <class Value, class Index>
void SpBlasOps<Value, Index>::get_selected_cols(const Device& device, COT_CSRRawMat<Value, Index> A, Index k,
                                                const Index* list, COT_CSRRawMat<Value, Index> out,
                                                Index shift) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::get_selected_cols(space, A, k, list, out, shift);
  });
}

// Each of the nblocks views brings row_offset and col_offset besides its CSR fields. These give
// the global row and column where that block starts, as RawMat.h records. The pointer to the views
// is non-const.
template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_merge_cols(const Device& device, Index nblocks,
                                             COT_MergeCSRRawMat<Value, Index>* blocks,
                                             COT_CSRRawMat<Value, Index> out) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_merge_cols(space, nblocks, blocks, out);
  });
}

// Same arguments as csr_merge_cols: an array of merge views and one by-value output view whose
// arrays receive the result.
template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_merge_rows(const Device& device, Index nblocks,
                                             COT_MergeCSRRawMat<Value, Index>* blocks,
                                             COT_CSRRawMat<Value, Index> out) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_merge_rows(space, nblocks, blocks, out);
  });
}

// dst and src are both by-value views, so first_row and entry_offset are the only positions that
// tell the backend where in dst's arrays to write.
template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_append_rows(const Device& device, COT_CSRRawMat<Value, Index> dst,
                                              Index first_row, Index entry_offset,
                                              COT_CSRRawMat<Value, Index> src) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_append_rows(space, dst, first_row, entry_offset, src);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr2dense(const Device& device, Index m, Index n, const Index* row_ptr,
                                        const Index* col_idx, const Value* values, Value* dense) {
  // The dense array has no layout argument here, unlike the MatOps kernels, whose Layout template
  // parameter fixes the storage order.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr2dense(space, m, n, row_ptr, col_idx, values, dense);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::get_element_value(const Device& device, Index rows, Index cols,
                                                const Index* row_ptr, const Index* col_idx, const Value* values,
                                                Index i, Index j, Value* out, int* found) {
  // out and found are both written through pointers, and found is an int*. The caller reads both
  // after the call returns.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::get_element_value(space, rows, cols, row_ptr, col_idx, values, i,
                                                                j, out, found);
  });
}

// row_ptr and col_idx are const while values is writable. The sparsity pattern is therefore passed
// read-only, and only values already stored can change through this call.
template <class Value, class Index>
void SpBlasOps<Value, Index>::set_element_value(const Device& device, Index rows, Index cols,
                                                const Index* row_ptr, const Index* col_idx, Value* values,
                                                Index i, Index j, Value v, int* found) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::set_element_value(space, rows, cols, row_ptr, col_idx, values, i,
                                                                j, v, found);
  });
}

// ---- Products and sums ---------------------------------------------------------

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_matmul(const Device& device, Index m, Index n, Index k, const Index* rpA,
                                         const Index* colA, const Value* valA, const Index* rpB,
                                         const Index* colB, const Value* valB, Index* rpC, Index* colC,
                                         Value* valC, Index* mark) {
  // rpC, colC, valC and the extra writable Index array mark are all supplied by the caller, since
  // nothing in this file allocates storage.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_matmul(space, m, n, k, rpA, colA, valA, rpB, colB, valB, rpC,
                                                         colC, valC, mark);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_matadd(const Device& device, Value alpha, COT_CSRRawMat<Value, Index> A,
                                         Value beta, COT_CSRRawMat<Value, Index> B, COT_CSRRawMat<Value, Index> C,
                                         COT_CSRRawMat<Value, Index> D) {
  // alpha and beta pass by value. A, B, C and D are by-value views, so copying them costs four
  // small records and no entries.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_matadd(space, alpha, A, beta, B, C, D);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_matadd_hash(const Device& device, Value alpha, COT_CSRRawMat<Value, Index> A,
                                              Value beta, COT_CSRRawMat<Value, Index> B,
                                              COT_CSRRawMat<Value, Index> C, HashTableSlot<Index, Index>* slots) {
  // slots is caller-provided storage of HashTableSlot<Index, Index>. Like mark, marker and work
  // elsewhere in this file, it is a work array that the front end neither allocates nor checks.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_matadd_hash(space, alpha, A, beta, B, C, slots);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_matadd_vec(const Device& device, Index m, Index K,
                                             const COT_CSRRawMat<Value, Index>* inputs,
                                             COT_CSRRawMat<Value, Index> C, Index* mark) {
  // inputs points to K views that are read-only through the const pointer, and C is the by-value
  // output view.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_matadd_vec(space, m, K, inputs, C, mark);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_matmul_aDA(const Device& device, Value alpha, const Value* d,
                                             COT_MergeCSRRawMat<Value, Index> A) {
  // There is no output argument. Whatever the backend produces can only land in the arrays that
  // A's view points to, since A itself is a copy.
  runOnDevice(device,
              [&](auto& space) { SpBackend<Value, Index, decltype(space)>::csr_matmul_aDA(space, alpha, d, A); });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_matmul_aAD(const Device& device, Value alpha,
                                             COT_SpMVCSRRawMat<Value, Index> A) {
  // As with csr_matmul_aDA, the result can only reach the caller through the arrays behind the
  // copied view A, here a COT_SpMVCSRRawMat.
  runOnDevice(device,
              [&](auto& space) { SpBackend<Value, Index, decltype(space)>::csr_matmul_aAD(space, alpha, A); });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_axpby_diag(const Device& device, Value alpha, const Value* d1, Value beta,
                                             const Value* d2, COT_MergeCSRRawMat<Value, Index> A,
                                             COT_MergeCSRRawMat<Value, Index> C) {
  // d1 and d2 are read-only diagonal arrays scaled by alpha and beta respectively in the argument
  // order. A and C are merge views passed by value.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_axpby_diag(space, alpha, d1, beta, d2, A, C);
  });
}

// ---- Aggregation -----------------------------------------------------------------

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_strength(const Device& device, Index n, Index ncols, const Index* row_ptr,
                                           const Index* col_idx, const Value* values, const Value* diag,
                                           Index* strength, Real eps, Index row_offset, Index col_offset) {
  // eps has the type Real even when Value is complex. strength is a writable Index array, and
  // row_offset and col_offset pass through unchanged.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_strength(space, n, ncols, row_ptr, col_idx, values, diag, strength,
                                                           eps, row_offset, col_offset);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_aggregate(const Device& device, Index n, Index ncols, const Index* row_ptr,
                                            const Index* col_idx, const Index* strength, Index* aggregates,
                                            Index* count, Index* renumber, Index* neighbours) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_aggregate(space, n, ncols, row_ptr, col_idx, strength,
                                                            aggregates, count, renumber, neighbours);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::par_csr_aggregate(const Device& device, Index n, Index rank, Index nstrength,
                                                COT_SpMVCSRRawMat<Index, Index>* strength, Index nsquared,
                                                COT_SpMVCSRRawMat<Index, Index>* squared, Index* aggregates,
                                                Index* owners, Index* counter, Index* undone,
                                                AggregateData<Index>* records, Index* record_count, Index* work) {
  // A sweep appends at, and an apply reads up to, the record count.
  CHECK(record_count != nullptr || (work == nullptr && records == nullptr))
      << "par_csr_aggregate: the sweep and the apply need the record count";
  // Reached with a null record_count only when records and work are both null. Non-null
  // record_count always passes. A null record_count with either work or records set stops at the
  // CHECK above.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::par_csr_aggregate(space, n, rank, nstrength, strength, nsquared,
                                                                squared, aggregates, owners, counter, undone,
                                                                records, record_count, work);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::par_csr_aggregate_select(const Device& device, const AggregateData<Index>* records,
                                                       const Index* record_count, Index rank, Index* count,
                                                       AggregateData<Index>* out) {
  // records and record_count are only read through const pointers here, while count and out are
  // writable.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::par_csr_aggregate_select(space, records, record_count, rank, count,
                                                                       out);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_tentative_prolongation(const Device& device, Index n, Index ncols,
                                                         const Index* aggregates, Index* row_ptr, Index* col_idx,
                                                         Value* values) {
  // The sizing call writes row_ptr[0] also for n = 0.
  CHECK(row_ptr != nullptr) << "csr_tentative_prolongation: the row pointer of P (n + 1 = " << n + 1
                            << " entries) is null";
  // Also reached for n = 0, since row_ptr must still hold its one entry. The failure message
  // prints n + 1, computed only when the check fails, as the entry count the row pointer needs.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_tentative_prolongation(space, n, ncols, aggregates, row_ptr,
                                                                         col_idx, values);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_tentative_filter(const Device& device, Index n, Index nblocks,
                                                   COT_SpMVCSRRawMat<Value, Index>* A,
                                                   COT_SpMVCSRRawMat<Index, Index>* S,
                                                   COT_SpMVCSRRawMat<Value, Index>* AF) {
  // The three view arrays differ in value type: the entries of S are Index while those of A and AF
  // are Value. All three are non-const pointers.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_tentative_filter(space, n, nblocks, A, S, AF);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_tentative_smooth(const Device& device, Index n, Index ncols, Index m,
                                                   const Index* rpA, const Index* colA, const Value* valA,
                                                   const Index* rpT, const Index* colT, const Value* valT,
                                                   const Index* strength, Index* rpP, Index* colP, Value* valP,
                                                   Value omega, Index* marker) {
  // The sizing call writes rpP[0] also for n = 0.
  CHECK(rpP != nullptr) << "csr_tentative_smooth: the row pointer of P (n + 1 = " << n + 1 << " entries) is null";
  // The same guard as in csr_tentative_prolongation applies to rpP. marker is another
  // caller-supplied work array, and omega passes through unchanged.
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_tentative_smooth(space, n, ncols, m, rpA, colA, valA, rpT, colT,
                                                                   valT, strength, rpP, colP, valP, omega, marker);
  });
}

#define QUARN_INSTANTIATE(V, I) template class SpBlasOps<V, I>;
// Explicitly instantiates every front end for each pair of the list used for the extern
// declarations above. With them come the generic lambdas that runOnDevice calls, and thus the
// calls into both backends.
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
