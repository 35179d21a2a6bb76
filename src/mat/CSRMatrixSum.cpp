// Sums of CSR matrices and the diagonal update. Both read their operands through
// local handles and install a result built in a new record only once it is
// complete, so the result may be a used handle or one of the operands.
#include <glog/logging.h>

#include "kernels/SpBlasOps.h"
#include "kernels/TypeLists.h"
#include "mat/CSRMatrix.h"
#include "mat/CSRMatrixViews.h"

namespace quarn {

template <class Value, class Index>
void CSRMatrixT<Value, Index>::matadd(Value alpha, const CSRMatrixT& A_, Value beta, const CSRMatrixT& B_,
                                      CSRMatrixT& C) {
  const CSRMatrixT A = A_, B = B_;
  if (A.getNnzs() == 0 || B.getNnzs() == 0) {
    // One term only: a copy in a new record (the own device copies), scaled.
    const bool onlyB = A.getNnzs() == 0;
    CSRMatrixT sum = (onlyB ? B : A).toDevice((onlyB ? B : A).getDevice());
    scale(sum, onlyB ? beta : alpha);
    C = sum;
    return;
  }
  CHECK(A.getRows() == B.getRows() && A.getCols() == B.getCols()) << "add: A and B must has same dim";
  CHECK(A.getDevice() == B.getDevice()) << "add: A and B must on the same device";
  const Device device = A.getDevice();
  // The merged rows, kept from the sizing call to the fill call.
  CSRMatrixT merged;
  merged.create(A.getRows(), A.getCols(), A.getNnzs() + B.getNnzs(), device);
  const auto viewA = csrView(A), viewB = csrView(B), viewS = csrView(merged);
  C = build(
      A.getRows(), A.getCols(), device,
      [&](CSRMatrixT& r) {
        SpBlasOps<Value, Index>::csr_matadd(device, alpha, viewA, beta, viewB, sizingView(r), viewS);
      },
      [&](CSRMatrixT& r) { SpBlasOps<Value, Index>::csr_matadd(device, alpha, viewA, beta, viewB, csrView(r), viewS); });
}

namespace {

// The values of an optional diagonal factor: none (the kernel's default) when
// it holds no values, a stale buffer of a resized-down vector included.
template <class Value, class Index>
const Value* factorValues(const MatrixT<Value, Index>& v) {
  return v.getSize() > 0 ? v.getData() : nullptr;
}

template <class Value, class Index>
void checkDiagonalFactor(const char* name, const MatrixT<Value, Index>& v, const CSRMatrixT<Value, Index>& A) {
  if (v.getSize() == 0) return;
  CHECK(v.getSize() >= A.getRows()) << "axpbyDiag: " << name << " holds " << v.getSize() << " values, A has "
                                    << A.getRows() << " rows";
  CHECK(A.getDevice() == v.getDevice()) << "axpbyDiag: A and " << name << " must on the same device";
}

}  // namespace

template <class Value, class Index>
void CSRMatrixT<Value, Index>::axpbyDiag(Value alpha, const MatrixT<Value, Index>& x, Value beta,
                                         const MatrixT<Value, Index>& y, const CSRMatrixT& A_, CSRMatrixT& out,
                                         Index r0, Index c0) {
  const CSRMatrixT A = A_;
  if (A.getRows() <= 0) {
    out = CSRMatrixT();
    return;
  }
  checkDiagonalFactor("x", x, A);
  checkDiagonalFactor("y", y, A);
  const Device device = A.getDevice();
  auto viewA = blockView(csrView(A), r0, c0);
  // A block with rows but no entries may hold an unwritten row pointer: its
  // rows are read as empty from a zero row pointer instead, so each row whose
  // diagonal lies in the block gains that one entry.
  MatrixT<int, Index> emptyRows;
  if (A.getNnzs() == 0) {
    emptyRows.create(A.getRows() + 1, 1, device);
    emptyRows.fill(0);
    viewA.row_begin = emptyRows.getData();
    viewA.row_end = emptyRows.getData() + 1;
    viewA.col = nullptr;
    viewA.val = nullptr;
  }
  const Value* d1 = factorValues(x);
  const Value* d2 = factorValues(y);
  out = build(
      A.getRows(), A.getCols(), device,
      [&](CSRMatrixT& r) {
        SpBlasOps<Value, Index>::csr_axpby_diag(device, alpha, d1, beta, d2, viewA, blockView(sizingView(r), 0, 0));
      },
      [&](CSRMatrixT& r) {
        SpBlasOps<Value, Index>::csr_axpby_diag(device, alpha, d1, beta, d2, viewA, blockView(csrView(r), 0, 0));
      });
}

#define QUARN_INSTANTIATE(V, I)                                                                             \
  template void CSRMatrixT<V, I>::matadd(V, const CSRMatrixT&, V, const CSRMatrixT&, CSRMatrixT&);          \
  template void CSRMatrixT<V, I>::axpbyDiag(V, const MatrixT<V, I>&, V, const MatrixT<V, I>&,               \
                                            const CSRMatrixT&, CSRMatrixT&, I, I);
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
