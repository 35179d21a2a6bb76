// Reading and overwriting one stored entry of a CSR matrix on its own device.
// The kernels answer a row outside [0, rows) as not found without reading the
// row pointer; a matrix without entries is answered here, without a kernel,
// since its row pointer may never have been written.
#include "kernels/SpBlasOps.h"
#include "kernels/TypeLists.h"
#include "mat/CSRMatrix.h"

namespace quarn {

template <class Value, class Index>
Value CSRMatrixT<Value, Index>::getElementValue(Index i, Index j, bool* found) const {
  // The kernel's answer, written on the device and brought back in one copy.
  struct Ret {
    Value value;
    int found;
  };
  const auto self = m_impl;
  if (self->nnz == 0) {
    if (found != nullptr) *found = false;
    return Value(0);
  }
  MatrixT<Ret, Index> answer;
  answer.create(1, 1, self->device);
  Ret* slot = answer.getData();
  SpBlasOps<Value, Index>::get_element_value(self->device, self->rows, self->cols, self->row_ptr, self->col_idx,
                                             self->values, i, j, &slot->value, &slot->found);
  const Ret ret = answer.toDevice(Device(0, 0)).getData()[0];
  if (found != nullptr) *found = ret.found != 0;
  return ret.value;
}

template <class Value, class Index>
bool CSRMatrixT<Value, Index>::setElementValue(Index i, Index j, const Value& v) {
  const auto self = m_impl;
  if (self->nnz == 0) return false;
  MatrixT<int, Index> flag(1, self->device);
  SpBlasOps<Value, Index>::set_element_value(self->device, self->rows, self->cols, self->row_ptr, self->col_idx,
                                             self->values, i, j, v, flag.getData());
  return flag.toDevice(Device(0, 0)).getData()[0] != 0;
}

#define QUARN_INSTANTIATE(V, I)                                              \
  template V CSRMatrixT<V, I>::getElementValue(I, I, bool*) const;          \
  template bool CSRMatrixT<V, I>::setElementValue(I, I, const V&);
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
