// Products of the CSR matrix with dense vectors: y = alpha A x + beta y and the
// weighted Jacobi sweep.
#include <glog/logging.h>

#include <algorithm>

#include "kernels/BlasOps.h"
#include "kernels/SpBlasOps.h"
#include "kernels/TypeLists.h"
#include "mat/CSRMatrix.h"
#include "mat/ProductOperands.h"

namespace quarn {

namespace {

// omega in the value type: real part omega (truncated toward zero for the
// integer types), imaginary part 0.
template <class Value>
Value relaxationWeight(double omega) {
  return Value(static_cast<RealType<Value>>(omega));
}

}  // namespace

template <class Value, class Index>
void CSRMatrixT<Value, Index>::aAxpby(Value alpha, const MatrixT<Value, Index>& x, Value beta,
                                      MatrixT<Value, Index>& y) const {
  const CSRMatrixT A = *this;  // keeps the record alive through the kernel
  if (A.getNnzs() == 0 || x.getSize() == 0) {
    BlasOps<Value, Index>::scal(y.getDevice(), y.getSize(), beta, y.getData());
    return;
  }
  checkProductOperands(A, x, y);
  const Index* rowPtr = A.getRowPtr();
  SpBlasOps<Value, Index>::aAxpby(A.getDevice(), alpha, A.getRows(), A.getCols(), rowPtr, rowPtr + 1, A.getColIdx(),
                                  A.getValues(), x.getData(), beta, y.getData());
}

template <class Value, class Index>
void CSRMatrixT<Value, Index>::jacobi(const MatrixT<Value, Index>& b, MatrixT<Value, Index>& x, double omega) const {
  const CSRMatrixT A = *this;
  if (A.getRows() <= 0) return;  // no row to relax, nothing read
  // x is read as the vector multiplied (cols) and updated (rows).
  const Index xNeeded = std::max(A.getRows(), A.getCols());
  CHECK(b.getSize() >= A.getRows()) << "jacobi: b holds " << b.getSize() << " values, A has " << A.getRows() << " rows";
  CHECK(A.getDevice() == b.getDevice()) << "jacobi: A and b must on the same device";
  CHECK(x.getSize() >= xNeeded) << "jacobi: x holds " << x.getSize() << " values, A is " << A.getRows() << " x "
                                << A.getCols();
  CHECK(A.getDevice() == x.getDevice()) << "jacobi: A and x must on the same device";
  MatrixT<Value, Index> old;  // every row reads the values x had before the sweep
  x.deepCopy(old);
  SpBlasOps<Value, Index>::jacobi(A.getDevice(), A.getRows(), A.getCols(), A.getRowPtr(), A.getColIdx(), A.getValues(),
                                  old.getData(), b.getData(), x.getData(), relaxationWeight<Value>(omega));
}

#define QUARN_INSTANTIATE(V, I)                                                             \
  template void CSRMatrixT<V, I>::aAxpby(V, const MatrixT<V, I>&, V, MatrixT<V, I>&) const; \
  template void CSRMatrixT<V, I>::jacobi(const MatrixT<V, I>&, MatrixT<V, I>&, double) const;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
