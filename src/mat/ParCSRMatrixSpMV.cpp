// The product y = alpha A x + beta y of the distributed CSR matrix: the
// exchange places x's values in the column blocks' vector buffers and hands
// each block to a callback that adds its contribution to y under the record's
// mutex. In the one-process form only block 0, the diagonal block, exists.
#include <glog/logging.h>

#include <mutex>

#include "kernels/BlasOps.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ProductOperands.h"
#include "kernels/TypeLists.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::aAxpby(Value alpha, const Vector& x, Value beta, Vector& y,
                                                           AsyncMatVecObject* async) {
  product(alpha, x, beta, y, async);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::product(Value alpha, const Vector& x, Value beta, Vector& y,
                                                            AsyncMatVecObject* async) const {
  checkProductOperands(*this, x, y);

  const DenseBlock xLocal = x.getLocalMatrix(-1);
  DenseBlock yLocal = y.getLocalMatrix(-1);
  std::mutex& mutex = m_impl->mutex;
  // The diagonal block's contribution, or y = beta y when the owned rows hold
  // no entries of the own column part.
  const LocalFn local = [&mutex, alpha, beta, xLocal, yLocal](int, SpmvColBlock* block) mutable {
    std::lock_guard<std::mutex> lock(mutex);
    if (block != nullptr) {
      block->mat.aAxpby(alpha, xLocal, beta, yLocal);
    } else {
      BlasOps<Value, int>::scal(yLocal.getDevice(), static_cast<int>(yLocal.getSize()), beta, yLocal.getData());
    }
  };
  // A block of another process's columns: its product over the exchanged
  // values in block->x, added into y. block->yTmp must be shaped like y.
  const LocalFn remote = [&mutex, alpha, yLocal](int, SpmvColBlock* block) mutable {
    block->mat.aAxpby(alpha, block->x, Value(0), block->yTmp);
    std::lock_guard<std::mutex> lock(mutex);
    yLocal += block->yTmp;
  };
  exchangeMatVec(x, local, remote, FinishFn(), async);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::exchangeMatVec(const Vector& x, LocalFn localFn, LocalFn,
                                                                   FinishFn, AsyncMatVecObject*) const {
  checkProductOperands(*this, x);
  const DenseBlock xLocal = x.getLocalMatrix(-1);
  const auto it = m_impl->colBlocks.find(0);
  if (it == m_impl->colBlocks.end()) {
    if (localFn) localFn(-1, nullptr);
    return;
  }
  // The one-process exchange: the diagonal block reads x's own storage. Block
  // 0's handle is shared by every caller of a const product, so it is rebound
  // under the record's mutex; callbacks that may run beside another product
  // use their own x, not this binding.
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    it->second.x = xLocal;
  }
  if (localFn) localFn(0, &it->second);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::matVec(const Vector& x, Vector& y,
                                                           AsyncMatVecObject* async) const {
  const bool fits = y.getRows() == getRows() && y.getCols() == x.getCols() && y.getDevice() == getDevice() &&
                    y.getComm() == getComm();
  if (!fits) y.create(getRows(), x.getCols(), getDevice(), getComm());
  product(Value(1), x, Value(0), y, async);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::matVec(const Vector& x) const -> Vector {
  Vector y;
  matVec(x, y, nullptr);
  return y;
}

#define QUARN_INSTANTIATE(Class, V, G, L)                                                                        \
  template void Class<V, G, L>::aAxpby(V, const ParMatrixT<V, G, L>&, V, ParMatrixT<V, G, L>&,                   \
                                       ParMatrixFreeT<V, G, L>::AsyncMatVecObject*);                             \
  template void Class<V, G, L>::exchangeMatVec(const ParMatrixT<V, G, L>&, Class<V, G, L>::LocalFn,              \
                                               Class<V, G, L>::LocalFn, Class<V, G, L>::FinishFn,                \
                                               ParMatrixFreeT<V, G, L>::AsyncMatVecObject*) const;               \
  template void Class<V, G, L>::matVec(const ParMatrixT<V, G, L>&, ParMatrixT<V, G, L>&,                         \
                                       ParMatrixFreeT<V, G, L>::AsyncMatVecObject*) const;                       \
  template ParMatrixT<V, G, L> Class<V, G, L>::matVec(const ParMatrixT<V, G, L>&) const;
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParCSRMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
