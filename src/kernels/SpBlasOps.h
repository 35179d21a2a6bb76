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

  // ---- Products and sums (SpBlasOpsProduct*) ----------------------------------
};

}  // namespace quarn
