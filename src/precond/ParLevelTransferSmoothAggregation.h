// The smoothed-aggregation level transfers. Both build P by aggregating the
// strong connections of the level matrix, taking a 0/1 tentative prolongation
// and smoothing it with one damped Jacobi step on the filtered matrix
// (omega = 2 relax / 3), and give R = P^T, on A's device and communicator.
// - "LevelTransferSmoothAggregationSeq" works on A's block 0 with the serial
//   operations; its threshold halves per level (eps_strong 0.5^level_id).
// - "LevelTransferSmoothAggregation" works on the distributed matrix with the
//   threshold eps_strong on every level; "aggr_type" "serial" aggregates the
//   gathered strength matrix, any other text runs the parallel aggregation.
// Keys: "eps_strong" (0.08), "relax" (1.0), "block_size" (1, only logged),
// "aggr_type" ("parallel", distributed transfer only).
//
// Both sort the rows of the caller's A in place. A level matrix without stored
// entries gives P = n x 0 and R = 0 x n without blocks (and without kernel
// calls), as does a matrix whose rows are all isolated.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "mat/CSRMatrix.h"
#include "mat/Matrix.h"
#include "operators/ParLevelTransfer.h"

namespace quarn {

template <typename V, typename G, typename L>
class SeqLevelTransferSmoothAggregation_T : public ParLevelTransferT<V, G, L> {
 public:
  using Matrix = typename ParLevelTransferT<V, G, L>::Matrix;

  // The working set of one transfer_operators call (empty between calls).
  struct Impl {
    CSRMatrixT<V, int> A_local;      // block 0 of A, sharing A's storage
    MatrixT<V, int> diag;            // its diagonal, 0 where a row has none
    CSRMatrixT<int, int> strong;     // strength flags of A_local
    MatrixT<int, int> aggr;          // aggregate ids
    int naggr = 0;                   // number of aggregates
    CSRMatrixT<V, int> P_tent;       // tentative prolongation
    CSRMatrixT<V, int> P_smooth;     // smoothed prolongation, rows sorted
  };

  // Reads "eps_strong", "relax", "block_size" from an object; other values
  // keep the defaults. A key of the wrong JSON type raises the JSON type
  // error; a "block_size" beyond int raises std::invalid_argument.
  void create(const nlohmann::json& params);

  // P and R of the level from A's block 0. Precondition: A is square.
  void transfer_operators(const Matrix& A, Matrix& P, Matrix& R) override;

  std::shared_ptr<Impl> impl;
  double eps_strong = 0.08;
  double relax = 1.0;
  int block_size = 1;
};

template <typename V, typename G, typename L>
class ParLevelTransferSmoothAggregation_T : public SeqLevelTransferSmoothAggregation_T<V, G, L> {
 public:
  using Matrix = typename SeqLevelTransferSmoothAggregation_T<V, G, L>::Matrix;

  // The keys of the base, then "aggr_type" (a string).
  void create(const nlohmann::json& params);

  // P and R of the level from the distributed A. Precondition: A is square.
  void transfer_operators(const Matrix& A, Matrix& P, Matrix& R) override;

  std::string aggr_type = "parallel";
};

}  // namespace quarn
