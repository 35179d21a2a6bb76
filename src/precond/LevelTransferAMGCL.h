// Level transfers that let amgcl compute the prolongation of a level:
// "LevelTransferRugeStubenAMGCL" (amgcl's classical Ruge-Stueben coarsening,
// with the keys and constant thresholds of the library's own Ruge-Stueben
// transfer) and "LevelTransferSmoothAggregationAMGCL" (smoothed aggregation
// over amgcl's aggregation, with the keys of the sequential smoothed-
// aggregation transfer and eps_strong halved on every level). Both gather the
// level matrix, copy it to the host in amgcl's form, take amgcl's P back with
// sorted rows, distribute it on the level matrix's device and communicator and
// form R = P^T (amgcl's own R is not used). A level without rows, without
// entries or without coarse point gives P = n x 0 and R = 0 x n, which the
// multigrid set-up takes as its coarsest level. Float and double only.
//
// No amgcl header is reached from here: the amgcl code lives in the units
// LevelTransferAMGCL*.cpp.
#pragma once

#include "precond/ParLevelTransferRugeStuben.h"
#include "precond/ParLevelTransferSmoothAggregation.h"

namespace quarn {

template <class T, class G, class L>
class LevelTransferSmoothAggregationAMGCL_T : public SeqLevelTransferSmoothAggregation_T<T, G, L> {
 public:
  using Matrix = ParCSRMatrixT<T, G, L>;

  // The keys of the base; a "block_size" below 1 (amgcl would divide by it)
  // raises std::invalid_argument naming the key and value.
  void create(const nlohmann::json& params);

  // P := the smoothed-aggregation prolongation of A over amgcl's aggregates
  // (eps_strong 0.5^level_id), R := P^T, on A's device. Precondition: A is square.
  void transfer_operators(const Matrix& A, Matrix& P, Matrix& R) override;
};

template <class T, class G, class L>
class LevelTransferRugeStubenAMGCL_T : public SeqLevelTransferRugeStuben_T<T, G, L> {
 public:
  using Matrix = ParCSRMatrixT<T, G, L>;

  // P := amgcl's Ruge-Stueben prolongation of A, R := P^T, on A's device.
  // Precondition: A is square.
  void transfer_operators(const Matrix& A, Matrix& P, Matrix& R) override;
};

extern template class LevelTransferSmoothAggregationAMGCL_T<float, long, int>;
extern template class LevelTransferSmoothAggregationAMGCL_T<double, long, int>;
extern template class LevelTransferRugeStubenAMGCL_T<float, long, int>;
extern template class LevelTransferRugeStubenAMGCL_T<double, long, int>;

}  // namespace quarn
