#include "solver/SolverGaussElimination.h"

#include <glog/logging.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "kernels/MatOps.h"
#include "kernels/SpBlasOps.h"
#include "kernels/VectorNorm.h"
#include "mat/Matrix.h"
#include "mat/ParCSRMatrix.h"
#include "operators/OperatorInstances.h"
#include "utils/FactoryRegisterer.h"
#include "utils/Utils.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void SolverGaussElimination_T<Value, GlobalIndex, LocalIndex>::solve(Preconditioner&, Operator& A, const Vector& b,
                                                                     Vector& x, int& iters, double& relres) {
  using Dense = MatrixT<Value, int, MatrixLayoutRowMajor>;
  using Ops = MatOps<Value, int, MatrixLayoutRowMajor>;
  using Real = RealType<Value>;

  auto* csr = dynamic_cast<ParCSRMatrixT<Value, GlobalIndex, LocalIndex>*>(&A);
  CHECK(csr != nullptr) << "SolverGauss: A must be a ParCSRMatrix";
  const auto block = csr->getLocalMatrix(-1);
  // Without a stored block 0 the owned rows hold no entry: a zero matrix of
  // the owned rows (square when A is).
  GlobalIndex rowBegin = 0, rowEnd = 0;
  csr->getOwnerShipRange(&rowBegin, &rowEnd);
  const bool blockless = block.getRows() == 0 && rowEnd > rowBegin;
  const int n = blockless ? static_cast<int>(rowEnd - rowBegin) : block.getRows();
  const int c = blockless ? (A.getRows() == A.getCols() ? n : static_cast<int>(A.getCols())) : block.getCols();
  CHECK(n == c) << "SolverGauss: the local block must be square, " << n << " x " << c;
  if (static_cast<std::int64_t>(n) * c > std::numeric_limits<int>::max()) {
    throw std::invalid_argument(string_printf(
        "SolverGauss: the dense copy of the %d x %d local block exceeds the int element count", n, c));
  }
  // A block that is not stored carries no device (an empty CSR block is the
  // host's); the matrix records where its blocks live.
  Device d = block.getRows() == 0 ? A.getDevice() : block.getDevice();

  // The checks of the product W B, made before any work.
  const Dense bl = b.getLocalMatrix(0);
  const Device mat1 = d, mat2 = bl.getDevice();
  CHECK(mat1 == mat2) << "multiply: mat1.device!= mat2.device";
  const int col1 = c, row2 = bl.getRows();
  CHECK(col1 == row2) << "multiply: mat1.col1 != mat2.row2";
  const int k = bl.getCols();

  if (!(x.getRows() == A.getRows() && x.getCols() == b.getCols() && x.getDevice() == d &&
        x.getComm() == A.getComm())) {
    x.create(A.getRows(), b.getCols(), d, A.getComm());
  }
  Dense xl = x.getLocalMatrix(0);
  // Scaled norms: b's squares may overflow or underflow where its norm does not.
  const Real bnorm = vectorNormL2(bl.getDevice(), bl.getSize(), bl.getData());

  Dense D;
  int status = -1;
  if (blockless) {
    status = 0;
  } else {
    D.resize(n, c, d);
    SpBlasOps<Value, int>::csr2dense(d, n, c, block.getRowPtr(), block.getColIdx(), block.getValues(),
                                     D.getData());
    Dense W;
    D.deepCopy(W);
    MatrixT<int, int, MatrixLayoutRowMajor> pivots(n + 1, d);
    int* info = pivots.getData() + n;
    Ops::xgetrf(d, n, n, W.getData(), pivots.getData(), info);
    if (n > 0) d.rawCopyTo(sizeof(int), info, Device(0, 0), &status);
    if (status < 0) {
      Ops::xgetri(d, n, W.getData(), pivots.getData(), info);
      Ops::matmat(d, n, c, k, W.getData(), bl.getData(), xl.getData());
    }
  }
  if (status >= 0) {
    std::printf("SolverGauss: singular matrix, zero pivot in column %d of %d\n", status, n);
    x.fill(Value(0));
    iters = 0;
    relres = bnorm == Real(0) ? 0.0 : 1.0;
    return;
  }

  // The residual B - D X of the dense copy shows a numerically singular block.
  Dense R;
  R.resize(n, k, d);
  Ops::matmat(d, n, c, k, D.getData(), xl.getData(), R.getData());
  Dense::axpby(Value(1), bl, Value(-1), R);
  const Real rnorm = vectorNormL2(d, R.getSize(), R.getData());
  iters = 1;
  relres = bnorm == Real(0) ? 0.0 : static_cast<double>(rnorm / bnorm);
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, SolverGaussElimination_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSolverT, SolverGauss, SolverGaussElimination_T, int64_t, int);

}  // namespace quarn
