// Serial smoothed-aggregation steps and the distributed tentative
// prolongation, filter and smoothing (see LevelTransferOpsSA.h).
#include "precond/LevelTransferOpsSA.h"

#include <iostream>
#include <vector>

#include "kernels/BlasOps.h"
#include "kernels/SpBlasOps.h"
#include "operators/OperatorInstances.h"

namespace quarn {

namespace {

// rows x cols on device with every row empty: the row pointer written as
// zeros, no entry arrays, no kernel of the operation called.
template <class Value>
CSRMatrixT<Value, int> emptyRows(int rows, int cols, const Device& device) {
  // The result starts with no entries at all. Only the row pointer is written, and only when there
  // are rows; for example, 3 rows give the row pointer 0,0,0,0, so every row reads as empty.
  CSRMatrixT<Value, int> out;
  out.create(rows, cols, 0, device);
  if (rows > 0) BlasOps<int, int>::fill(device, rows + 1, 0, out.getRowPtr());
  return out;
}

}  // namespace

// The local copy gets A's pattern first. The csr_strength kernel then overwrites its values with
// the 0/1 flags, read from A's values, D and eps. S is assigned only after the kernel call, so a
// failing step leaves the caller's S as it was.
template <typename V, typename G, typename L>
void LevelTransferOps_SA<V, G, L>::strength(const LocalMatrix& A, const Column& D, LocalStrength& S, W eps) {
  const Device dev = A.getDevice();
  if (A.getNnzs() == 0) {
    // The pattern copy of a matrix without entries would lose its shape and
    // leave the row pointer unwritten for the aggregation to walk.
    S = emptyRows<int>(A.getRows(), A.getCols(), dev);
    return;
  }
  LocalStrength out;
  A.copyStructure(out);
  SpBlasOps<V, int>::csr_strength(dev, A.getRows(), A.getCols(), A.getRowPtr(), A.getColIdx(), A.getValues(),
                                  D.getData(), out.getValues(), eps, 0, 0);
  S = out;
}

// The aggregate count lives in a one-entry device matrix so that the kernel can update it where it
// runs. Only that int is copied to the host for naggr. With n = 0 no kernel runs and naggr stays
// at the zero it was filled with.
template <typename V, typename G, typename L>
void LevelTransferOps_SA<V, G, L>::aggregate(const LocalStrength& S, IdColumn& aggr, int& naggr) {
  const Device dev = S.getDevice();
  const int n = S.getRows();
  IdColumn ids;
  ids.create(n, 1, dev);
  MatrixT<int, int> count;
  count.create(1, 1, dev);
  count.fill(0);
  if (n > 0) {
    MatrixT<int, int> work1, work2;
    work1.create(n, 1, dev);
    work2.create(n, 1, dev);
    SpBlasOps<V, int>::csr_aggregate(dev, n, S.getCols(), S.getRowPtr(), S.getColIdx(), S.getValues(), ids.getData(),
                                     count.getData(), work1.getData(), work2.getData());
  }
  naggr = count.toDevice(Device(0, 0)).getData()[0];
  aggr = ids;
}

// build calls the first lambda with null column and value arrays so the kernel only writes the row
// pointer. The second lambda fills columns and values into the storage sized from that pointer.
template <typename V, typename G, typename L>
void LevelTransferOps_SA<V, G, L>::tentative_prolongation(int n, int naggr, const IdColumn& aggr, LocalMatrix& P) {
  const int* ids = aggr.getData();
  P = LocalMatrix::build(
      n, naggr, aggr.getDevice(),
      [&](LocalMatrix& M) {
        SpBlasOps<V, int>::csr_tentative_prolongation(M.getDevice(), n, naggr, ids, M.getRowPtr(), nullptr, nullptr);
      },
      [&](LocalMatrix& M) {
        SpBlasOps<V, int>::csr_tentative_prolongation(M.getDevice(), n, naggr, ids, M.getRowPtr(), M.getColIdx(),
                                                      M.getValues());
      });
}

template <typename V, typename G, typename L>
void LevelTransferOps_SA<V, G, L>::tentative_smooth(const LocalMatrix& A, int naggr, const LocalMatrix& Pt,
                                                    const LocalStrength& S, LocalMatrix& P, W omega) {
  const Device dev = A.getDevice();
  const int n = A.getRows();
  LocalMatrix out;
  if (A.getNnzs() == 0 || Pt.getRowPtr() == nullptr) {
    // Without entries of A (or rows of Pt) no row of P reaches any column.
    out = emptyRows<V>(n, naggr, dev);
  } else {
    // This is kernel scratch with one slot per aggregate column, used by both the sizing pass and
    // the filling pass of build.
    MatrixT<int, int> marker;
    marker.create(Pt.getCols(), 1, dev);
    auto call = [&](LocalMatrix& M, int* col, V* val) {
      SpBlasOps<V, int>::csr_tentative_smooth(dev, n, A.getCols(), Pt.getCols(), A.getRowPtr(), A.getColIdx(),
                                              A.getValues(), Pt.getRowPtr(), Pt.getColIdx(), Pt.getValues(),
                                              S.getValues(), M.getRowPtr(), col, val, V(omega), marker.getData());
    };
    out = LocalMatrix::build(
        n, naggr, dev, [&](LocalMatrix& M) { call(M, nullptr, nullptr); },
        [&](LocalMatrix& M) { call(M, M.getColIdx(), M.getValues()); });
  }
  std::cout << "the P nnzs is " << out.getNnzs() << std::endl;
  P = out;
}

// The local prolongation is built from this process's ids and then cut into column blocks. The
// column partitioner has as many parts as the row partitioner, and at least one part when the row
// partitioner reports none.
template <typename V, typename G, typename L>
void LevelTransferOps_SA<V, G, L>::tentative_prolongation(int /*n*/, int naggr, const Ids& ids, Matrix& P) {
  const IdColumn local = ids.getLocalMatrix(-1);
  LocalMatrix Ploc;
  tentative_prolongation(static_cast<int>(local.getSize()), naggr, local, Ploc);
  const typename Matrix::Partitioner rowPartitioner = ids.getRowPartitioner();
  typename Matrix::Partitioner colPartitioner;
  colPartitioner.create(naggr, rowPartitioner.getNumParts() > 0 ? rowPartitioner.getNumParts() : 1);
  std::vector<LocalMatrix> blocks;
  Ploc.splitCols(colPartitioner, blocks);
  Matrix out;
  out.create(rowPartitioner, colPartitioner, blocks, ids.getDevice(), ids.getComm());
  P = out;
}

template <typename V, typename G, typename L>
void LevelTransferOps_SA<V, G, L>::tentative_filter(const Matrix& A, const Strength& S, Matrix& Af) {
  Matrix out;
  A.copyStructure(out);
  const Device dev = A.getDevice();
  typename Matrix::RawViews a, f;
  typename Strength::RawViews s;
  A.getRawMat(a);
  S.getRawMat(s);
  out.getRawMat(f);
  // Without stored blocks, Af keeps A's copied structure and no kernel runs. Otherwise A's and S's
  // raw views must pair block for block. They are moved to the device, and the kernel takes its
  // row count from A's first block.
  if (a.getSize() > 0) {
    CHECK_EQ(a.getSize(), s.getSize()) << "tentative_filter: A and S differ in their stored blocks";
    const auto da = a.toDevice(dev);
    const auto ds = s.toDevice(dev);
    const auto df = f.toDevice(dev);
    SpBlasOps<V, int>::csr_tentative_filter(dev, a.getData()[0].nrows, a.getSize(), da.getData(), ds.getData(),
                                            df.getData());
  }
  Af = out;
}

template <typename V, typename G, typename L>
void LevelTransferOps_SA<V, G, L>::tentative_smooth(const Matrix& A, int /*naggr*/, const Matrix& Pt,
                                                    const Strength& S, Matrix& P, W omega) {
  Matrix Af;
  tentative_filter(A, S, Af);
  Vector ones;
  ones.create(A.getRowPartitioner(), A.getDevice(), A.getComm());
  ones.fill(V(1));
  // The diagonal is deep-copied before matmul_aDA scales Af in place. M is then I - omega D_F^-1
  // A_F, and P = M Pt. Example: a filtered diagonal of 4 and omega = 2/3 give dinv = 0.25, a
  // scaled diagonal of -2/3 and a diagonal of 1/3 in M.
  Vector dinv = Af.getDiag(0).deepCopy();
  Vector::reciprocal(V(1), dinv);  // a zero filtered diagonal counts as 1
  Matrix::matmul_aDA(V(-omega), dinv, Af);
  Matrix M;
  Matrix::axpbyDiag(V(1), ones, V(1), Vector(), Af, M);  // diagonal 1 + a, a missing one appended as 1
  Matrix out;
  M.multiply(Pt, out);
  P = out;
}

// Each member defined in this unit is named with its exact signature, so it is emitted for the
// value and index types that QUARN_OPERATOR_INSTANCES supplies.
#define QUARN_INSTANTIATE_SA_OPS(Class, V, G, L)                                                                \
  template void Class<V, G, L>::strength(const LocalMatrix&, const Column&, LocalStrength&, W);                \
  template void Class<V, G, L>::aggregate(const LocalStrength&, IdColumn&, int&);                              \
  template void Class<V, G, L>::tentative_prolongation(int, int, const IdColumn&, LocalMatrix&);               \
  template void Class<V, G, L>::tentative_smooth(const LocalMatrix&, int, const LocalMatrix&,                  \
                                                 const LocalStrength&, LocalMatrix&, W);                       \
  template void Class<V, G, L>::tentative_prolongation(int, int, const Ids&, Matrix&);                         \
  template void Class<V, G, L>::tentative_filter(const Matrix&, const Strength&, Matrix&);                     \
  template void Class<V, G, L>::tentative_smooth(const Matrix&, int, const Matrix&, const Strength&, Matrix&, W);
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE_SA_OPS, LevelTransferOps_SA)
#undef QUARN_INSTANTIATE_SA_OPS

}  // namespace quarn
