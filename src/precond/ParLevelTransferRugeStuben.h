// Classical Ruge-Stueben coarsening of one multigrid level.
//
// LevelTransferOps_RS is the stateless operation group on one local CSR matrix
// A (the whole level gathered to one process): connect gives the strength
// matrix S (A's pattern, one 0/1 flag an entry) and the first fine points,
// cfsplit completes the C/F splitting, interpolation builds the prolongation
// P (n x nc, nc the number of 'C' rows) in one sizing and one fill pass. All
// buffers lie on A's device and the kernels of SpLevelTransferOps run there.
//
// SeqLevelTransferRugeStuben_T ("LevelTransferRugeStubenSeq") gathers the level
// matrix, runs the three operations on it, distributes P with A's
// communicator and forms R = P^T. Keys: "eps_strong" (0.25), "do_trunc" (true,
// a boolean only), "eps_trunc" (0.2); the same thresholds on every level. A
// level without a coarse point gives P = n x 0 and R = 0 x n, which the
// multigrid set-up takes as its coarsest level.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "kernels/Complex.h"
#include "mat/CSRMatrix.h"
#include "mat/Matrix.h"
#include "mat/ParCSRMatrix.h"
#include "operators/OperatorInstances.h"
#include "operators/ParLevelTransfer.h"

namespace quarn {

template <class V, class G, class L>
class LevelTransferOps_RS {
 public:
  using Real = RealType<V>;
  using LocalMatrix = CSRMatrixT<V, int>;
  using Strength = CSRMatrixT<int, int>;
  using Markers = MatrixT<int, int>;

  // S := A's pattern with the strong connections flagged; cf := 'U', then 'F'
  // for rows without a strong candidate. cf's storage is reused when it is on
  // A's device and large enough. Precondition: A is a complete square matrix.
  static void connect(const LocalMatrix& A, Real eps_strong, Strength& S, Markers& cf);
  // Turns every marker into 'C' or 'F'. Precondition: S and cf come from connect on A.
  static void cfsplit(const LocalMatrix& A, const Strength& S, Markers& cf);
  // P := a new n x nc prolongation on A's device (n x 0 without coarse point),
  // nc := the number of 'C' rows; logs the sizes. Precondition: cf is complete.
  static void interpolation(const LocalMatrix& A, const Strength& S, const Markers& cf, bool do_trunc,
                            Real eps_trunc, int& nc, LocalMatrix& P);
};

template <class V, class G, class L>
class SeqLevelTransferRugeStuben_T : public ParLevelTransferT<V, G, L> {
 public:
  using Matrix = ParCSRMatrixT<V, G, L>;
  using Ops = LevelTransferOps_RS<V, G, L>;

  // The working record of one transfer_operators call.
  struct Impl {
    CSRMatrixT<V, int> A_local;
    CSRMatrixT<int, int> strong;
    MatrixT<int, int> cf;
    int naggr = 0;
    CSRMatrixT<V, int> P_local;
    CSRMatrixT<V, int> Ac_local;
  };

  // Reads "eps_strong", "do_trunc", "eps_trunc" from an object (other values
  // change nothing). A key of the wrong JSON type raises the JSON type error.
  void create(const nlohmann::json& params);

  // P := the prolongation of A (rows(A) x coarse points), R := P^T, both on
  // A's device and communicator. Precondition: A is square.
  void transfer_operators(const Matrix& A, Matrix& P, Matrix& R) override;

  std::shared_ptr<Impl> impl;
  bool keep_impl = false;  // no key sets it: the record never outlives a call
  double eps_strong = 0.25;
  bool do_trunc = true;
  double eps_trunc = 0.2;
};

// P := P_local distributed with A's communicator on A's device (rows(A) x
// cols(P_local) and no entries when P_local has none), R := P^T. Shared by the
// gathered transfers. Precondition: P_local has rows(A) rows or no entries.
template <class V, class G, class L>
void distributeTransfer(const ParCSRMatrixT<V, G, L>& A, const CSRMatrixT<V, int>& P_local,
                        ParCSRMatrixT<V, G, L>& P, ParCSRMatrixT<V, G, L>& R) {
  CSRMatrixT<V, int> local = P_local;
  if (local.getNnzs() <= 0) {
    local.create(static_cast<int>(A.getRows()), P_local.getCols(), 0, A.getDevice());
  } else if (!(local.getDevice() == A.getDevice())) {
    local = local.toDevice(A.getDevice());
  }
  P.scatter(A.getComm(), 0, local);
  ParCSRMatrixT<V, G, L> transposed;
  P.transpose(transposed);
  R = transposed;
}

extern template class LevelTransferOps_RS<float, long, int>;
extern template class LevelTransferOps_RS<double, long, int>;
extern template class LevelTransferOps_RS<Complex<float>, long, int>;
extern template class LevelTransferOps_RS<Complex<double>, long, int>;
extern template class LevelTransferOps_RS<float, int, int>;
extern template class LevelTransferOps_RS<double, int, int>;
#define QUARN_EXTERN_CLASS(Class, V, G, L) extern template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_CLASS, SeqLevelTransferRugeStuben_T)
#undef QUARN_EXTERN_CLASS

}  // namespace quarn
