// The steps of smoothed aggregation for one multigrid level, as static
// operations: strength of connection, aggregation, the 0/1 tentative
// prolongation, the filtered matrix and one damped Jacobi smoothing step.
// Each runs on the caller's thread, allocates its outputs on the device of its
// input and hands the numerical work to the aggregation kernels of SpBlasOps,
// which run on that device. Only single counts travel to the host.
//
// Strength matrix: A's pattern with 1 at a strong off-diagonal entry
// (a_ij^2 > eps^2 d_i d_j), 0 elsewhere. Aggregate ids: one int per row, the
// aggregate counted from 0, negative for a row in no aggregate.
//
// The serial members and the distributed prolongation, filter and smoothing
// are defined in LevelTransferOpsSA.cpp; the distributed strength, aggregate
// and renumber write the smoothed-aggregation transfers' log lines and live
// with them in ParLevelTransferSmoothAggregation.cpp. Both units instantiate
// their members for the operator value types with long and int indices.
#pragma once

#include "kernels/Complex.h"
#include "mat/CSRMatrix.h"
#include "mat/Matrix.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"

namespace quarn {

template <typename V, typename G, typename L>
class LevelTransferOps_SA {
 public:
  using W = RealType<V>;
  using LocalMatrix = CSRMatrixT<V, int>;
  using LocalStrength = CSRMatrixT<int, int>;
  using Column = MatrixT<V, int>;
  using IdColumn = MatrixT<int, int>;
  using Matrix = ParCSRMatrixT<V, G, L>;
  using Strength = ParCSRMatrixT<int, G, L>;
  using Vector = ParMatrixT<V, G, L>;
  using Ids = ParMatrixT<int, G, L>;

  // ---- Serial forms, on one local CSR matrix ------------------------------

  // S = A's pattern with the strong flags. A without entries gives S of A's
  // shape whose rows are all empty. Precondition: D holds A's rows on A's device.
  static void strength(const LocalMatrix& A, const Column& D, LocalStrength& S, W eps);
  // aggr = one id per row of S (-2: no strong entry), naggr the count.
  // Precondition: S is square, made by strength.
  static void aggregate(const LocalStrength& S, IdColumn& aggr, int& naggr);
  // P = n x naggr, row i holding (aggr_i, 1) when aggr_i >= 0; n = 0 gives the
  // empty 0 x naggr matrix. Precondition: aggr holds n ids in [-2, naggr).
  static void tentative_prolongation(int n, int naggr, const IdColumn& aggr, LocalMatrix& P);
  // P = (I - omega D_F^-1 A_F) Pt with d_F = a_ii + the row's weak sum; prints
  // "the P nnzs is " and P's entry count on standard output.
  // Precondition: S made by strength from A; Pt has A's rows and naggr columns.
  static void tentative_smooth(const LocalMatrix& A, int naggr, const LocalMatrix& Pt, const LocalStrength& S,
                               LocalMatrix& P, W omega);

  // ---- Distributed forms ----------------------------------------------------

  // S = the strength flags of every column block of A, with A's partitioners,
  // device and communicator. Precondition: D is A's diagonal along its rows.
  static void strength(const Matrix& A, const Vector& D, Strength& S, W eps);
  // aggr = the global aggregate of every local row (-1: none) along S's rows,
  // on S's device; naggr = the number of aggregates. Precondition: S made by strength.
  static void aggregate(const Strength& S, Ids& aggr, long& naggr);
  // Replaces the (owner, local number) pairs of aggr/owner by compact global
  // numbers in order of first appearance (-1 where the owner is negative);
  // naggr = their count. Precondition: both local blocks are on the host.
  static void renumber(Ids& aggr, Ids& owner, long& naggr);
  // P = the tentative prolongation along ids' rows, naggr columns in a uniform
  // column partition (n is not read). Precondition: ids in [-2, naggr).
  static void tentative_prolongation(int n, int naggr, const Ids& ids, Matrix& P);
  // Af = A with strong entries kept, weak ones 0 and the diagonal a_ii minus
  // the weak sum. Precondition: S made by strength from A.
  static void tentative_filter(const Matrix& A, const Strength& S, Matrix& Af);
  // P = (I - omega D_F^-1 A_F) Pt with A_F the filtered matrix (a zero filtered
  // diagonal counts as 1; naggr is not read). Precondition: as tentative_filter,
  // and Pt has A's rows on A's device and communicator.
  static void tentative_smooth(const Matrix& A, int naggr, const Matrix& Pt, const Strength& S, Matrix& P, W omega);
};

}  // namespace quarn
