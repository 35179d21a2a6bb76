// Row norms of the distributed CSR matrix and the processor-local relaxation
// sweeps, which read the diagonal block (block 0) only and exchange nothing.
#include <glog/logging.h>

#include <algorithm>

#include "kernels/SpBlasOps.h"
#include "mat/ParCSRMatrix.h"
#include "kernels/TypeLists.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::rowNorm(RealVector& out, RealType<Value> p) const {
  out.create(getRowPartitioner(), getDevice(), getComm());
  auto norms = out.getLocalMatrix(-1);
  const int n = static_cast<int>(norms.getRows());
  if (n == 0) return;
  norms.fill(RealType<Value>(0));  // the kernel writes nothing when no block is stored
  RawViews views;
  getRawMat(views);
  if (views.getRows() == 0) return;
  const RawViews onDevice = views.toDevice(getDevice());
  SpBlasOps<Value, int>::par_csr_row_norm_lp(getDevice(), n, views.getRows(), onDevice.getData(), p,
                                             norms.getData());
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::rowNorm(RealType<Value> p) const -> RealVector {
  RealVector out;
  rowNorm(out, p);
  return out;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::jacobi(const Vector& b, Vector& x, double omega) {
  const LocalMatrix block = getLocalMatrix(-1);
  if (block.getRows() <= 0) return;  // no diagonal block: x stays
  CHECK(b.getCols() == 1) << "jacobi: b must have one column";
  CHECK(x.getCols() == 1) << "jacobi: x must have one column";
  DenseBlock xLocal = x.getLocalMatrix(-1);
  block.jacobi(b.getLocalMatrix(-1), xLocal, omega);  // checks devices and lengths
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::sor(const Vector& b, Vector& x, double omega, bool forward) {
  const LocalMatrix block = getLocalMatrix(-1);
  if (block.getRows() <= 0) return;  // no diagonal block: x stays
  CHECK(b.getCols() == 1) << "sor: b must have one column";
  CHECK(x.getCols() == 1) << "sor: x must have one column";
  const DenseBlock bLocal = b.getLocalMatrix(-1);
  DenseBlock xLocal = x.getLocalMatrix(-1);
  const int rows = block.getRows(), cols = block.getCols();
  // The kernel reads b by row and x by row and column, on the block's device.
  CHECK(bLocal.getSize() >= rows) << "sor: b holds " << bLocal.getSize() << " values, A has " << rows << " rows";
  CHECK(block.getDevice() == bLocal.getDevice()) << "sor: A and b must on the same device";
  CHECK(xLocal.getSize() >= std::max(rows, cols)) << "sor: x holds " << xLocal.getSize() << " values, A is " << rows
                                                  << " x " << cols;
  CHECK(block.getDevice() == xLocal.getDevice()) << "sor: A and x must on the same device";
  // omega in the value type: truncated toward zero for the integer types.
  const Value weight = Value(static_cast<RealType<Value>>(omega));
  SpBlasOps<Value, int>::sor(block.getDevice(), rows, cols, block.getRowPtr(), block.getColIdx(), block.getValues(),
                             bLocal.getData(), xLocal.getData(), weight, forward ? 1 : 0, nullptr);
}

#define QUARN_INSTANTIATE(Class, V, G, L)                                                               \
  template void Class<V, G, L>::rowNorm(ParMatrixT<RealType<V>, G, L>&, RealType<V>) const;             \
  template ParMatrixT<RealType<V>, G, L> Class<V, G, L>::rowNorm(RealType<V>) const;                    \
  template void Class<V, G, L>::jacobi(const ParMatrixT<V, G, L>&, ParMatrixT<V, G, L>&, double);       \
  template void Class<V, G, L>::sor(const ParMatrixT<V, G, L>&, ParMatrixT<V, G, L>&, double, bool);
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParCSRMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
