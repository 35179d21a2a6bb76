// Row order of the CSR matrix: sorting every row in place and the transpose,
// whose rows come out sorted.
#include "kernels/SpBlasOps.h"
#include "kernels/TypeLists.h"
#include "mat/CSRMatrix.h"

namespace quarn {

template <class Value, class Index>
void CSRMatrixT<Value, Index>::sortRows() {
  const auto self = m_impl;
  if (self->nnz == 0) return;
  SpBlasOps<Value, Index>::csr_sort_rows(self->device, self->rows, self->cols, self->row_ptr, self->col_idx,
                                         self->values);
}

template <class Value, class Index>
void CSRMatrixT<Value, Index>::transpose(CSRMatrixT& out) const {
  const auto self = m_impl;  // out may be this very handle
  if (self->nnz == 0) {
    out = CSRMatrixT();
    return;
  }
  // A target sharing this record would be overwritten while the kernel reads it.
  const auto& o = *out.m_impl;
  const bool fits = out.m_impl != self && o.rows == self->cols && o.cols == self->rows && o.nnz == self->nnz &&
                    o.device == self->device;
  if (!fits) out.create(self->cols, self->rows, self->nnz, self->device);
  const auto target = out.m_impl;
  SpBlasOps<Value, Index>::csr_transpose(self->device, self->rows, self->cols, self->row_ptr, self->col_idx,
                                         self->values, target->row_ptr, target->col_idx, target->values);
}

#define QUARN_INSTANTIATE(V, I) template void CSRMatrixT<V, I>::sortRows();
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

template void CSRMatrixT<float, int>::transpose(CSRMatrixT&) const;
template void CSRMatrixT<double, int>::transpose(CSRMatrixT&) const;
template void CSRMatrixT<Complex<float>, int>::transpose(CSRMatrixT&) const;
template void CSRMatrixT<Complex<double>, int>::transpose(CSRMatrixT&) const;

}  // namespace quarn
