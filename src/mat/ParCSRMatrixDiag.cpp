// The diagonal of the distributed CSR matrix and its in-place scalings by a
// scalar and by diagonal matrices from either side. No pattern changes: a value
// scaled to zero stays stored.
#include <glog/logging.h>

#include "kernels/SpBlasOps.h"
#include "mat/CSRMatrixViews.h"
#include "mat/ParCSRMatrix.h"
#include "kernels/TypeLists.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::getDiag(Vector& d, int dim) const {
  CHECK(dim == 0) << "ParCSRMatrix only support diag with row partition";
  const bool fits = d.getRows() == getRows() && d.getCols() == 1 && d.getDevice() == getDevice() &&
                    d.getComm() == getComm();
  if (!fits) d.create(getRows(), 1, getDevice(), getComm());
  GlobalIndex begin = 0, end = 0;
  getOwnerShipRange(&begin, &end);
  const Partitioner colPartitioner = getColPartitioner();
  DenseBlock diag = d.getLocalMatrix(-1);
  diag.fill(Value(0));  // rows without a stored diagonal entry
  for (const auto& [k, block] : m_impl->colBlocks) {
    const GlobalIndex s = colPartitioner.getPartStart(k), e = colPartitioner.getPartEnd(k);
    if (s > end || begin > e) continue;  // the part's columns miss the owned rows
    const LocalMatrix& mat = block.mat;
    SpBlasOps<Value, int>::csr_diag(mat.getDevice(), mat.getRows(), mat.getCols(), mat.getRowPtr(), mat.getColIdx(),
                                    mat.getValues(), diag.getData(), static_cast<int>(begin), static_cast<int>(s));
  }
}

// Every caller wants the row-partitioned diagonal, so dim is not passed on.
template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::getDiag(int) const -> Vector {
  Vector d;
  getDiag(d, 0);
  return d;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::scale(ParCSRMatrixT& A, Value alpha) {
  for (auto& entry : A.m_impl->colBlocks) LocalMatrix::scale(entry.second.mat, alpha);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::matmul_aDA(Value alpha, const Vector& D, ParCSRMatrixT& A) {
  CHECK(D.getRowPartitioner() == A.getRowPartitioner()) << "matmul_aDA: partition should be same";
  const DenseBlock diag = D.getLocalMatrix(-1);
  GlobalIndex begin = 0, end = 0;
  A.getOwnerShipRange(&begin, &end);
  // The kernels read D's values on the blocks' device, one per owned row.
  if (end > begin) {
    CHECK(D.getDevice() == A.getDevice()) << "matmul_aDA: D and A must on the same device";
    CHECK(diag.getSize() >= end - begin) << "matmul_aDA: D holds " << diag.getSize() << " values, A owns "
                                         << end - begin << " rows";
  }
  for (auto& entry : A.m_impl->colBlocks) {
    const LocalMatrix& mat = entry.second.mat;
    if (mat.getNnzs() == 0) continue;
    SpBlasOps<Value, int>::csr_matmul_aDA(mat.getDevice(), alpha, diag.getData(), blockView(csrView(mat), 0, 0));
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::matmul_aAD(Value alpha, const Vector& D, ParCSRMatrixT& A) {
  CHECK(D.getRowPartitioner() == A.getColPartitioner()) << "matmul_aAD: partition should be same";
  const DenseBlock diag = D.getLocalMatrix(-1);  // held while the blocks read it
  // The exchange places D's values in the blocks' vector buffers, as for a product.
  A.exchangeMatVec(D, LocalFn(), LocalFn(), FinishFn(), nullptr);
  RawViews views;
  A.getRawMat(views);
  const Device device = A.getDevice();
  for (int i = 0; i < views.getRows(); ++i) SpBlasOps<Value, int>::csr_matmul_aAD(device, alpha, views.getData()[i]);
}

#define QUARN_INSTANTIATE(Class, V, G, L)                                                       \
  template void Class<V, G, L>::getDiag(ParMatrixT<V, G, L>&, int) const;                       \
  template ParMatrixT<V, G, L> Class<V, G, L>::getDiag(int) const;                              \
  template void Class<V, G, L>::scale(Class<V, G, L>&, V);                                      \
  template void Class<V, G, L>::matmul_aDA(V, const ParMatrixT<V, G, L>&, Class<V, G, L>&);     \
  template void Class<V, G, L>::matmul_aAD(V, const ParMatrixT<V, G, L>&, Class<V, G, L>&);
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParCSRMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
