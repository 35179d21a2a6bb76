// Fixtures of the multigrid tests: the 1-D Laplacian, a configuration
// builder, and a level transfer registered under a test name
// ("TestPairTransfer") that joins rows in pairs and records the level index of
// every call, so the set-up's use of the transfer contract can be observed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/Factory.h"
#include "PrecondTesting.h"
#include "operators/ParLevelTransfer.h"
#include "precond/ParPreconditionerAMG.h"

namespace quarn {
namespace test {

template <class V>
using Amg = ParPreconditionerAMG_T<V, long, int>;

// The level_id of every transfer_operators call of the test transfer, in order.
inline std::vector<int>& transferCalls() {
  static std::vector<int> calls;
  return calls;
}

// P joins rows 2k and 2k + 1 into coarse unknown k (weight 1); R = P^T. With
// "empty" true, P is n x 0 and R 0 x n: a level without coarse unknowns.
template <class V, class G, class L>
class TestPairTransfer_T : public ParLevelTransferT<V, G, L> {
 public:
  using Matrix = ParCSRMatrixT<V, G, L>;

  void create(const nlohmann::json& p) {
    if (p.is_object() && p.contains("empty")) empty = p.at("empty").get<bool>();
  }

  void transfer_operators(const Matrix& A, Matrix& P, Matrix& R) override {
    transferCalls().push_back(this->level_id);
    const int n = static_cast<int>(A.getRows());
    if (empty) {
      P.create(n, 0, A.getDevice(), A.getComm());
      R.create(0, n, A.getDevice(), A.getComm());
      return;
    }
    std::vector<int> rowPtr{0}, col;
    for (int i = 0; i < n; ++i) {
      col.push_back(i / 2);
      rowPtr.push_back(i + 1);
    }
    P.createSeq(makeCsr<V>(n, (n + 1) / 2, rowPtr, col, std::vector<V>(n, V(1)), A.getDevice()), A.getComm());
    P.transpose(R);
  }

  bool empty = false;
};

// tridiag(-1, 2, -1) of order n.
template <class V>
Csr<V> laplacian1d(int n, const Device& device) {
  std::vector<int> rowPtr{0}, col;
  std::vector<double> val;
  for (int i = 0; i < n; ++i) {
    if (i > 0) col.push_back(i - 1), val.push_back(-1);
    col.push_back(i), val.push_back(2);
    if (i + 1 < n) col.push_back(i + 1), val.push_back(-1);
    rowPtr.push_back(static_cast<int>(col.size()));
  }
  return makeParCsr<Csr<V>>(n, n, rowPtr, col, vals<V>(val), device);
}

// An AMG configuration: Jacobi smoothing ("relax" 2/3), the given transfer,
// and "SolverGauss" on the coarsest level unless coarseSolver is false.
inline json amgParams(const json& numbers, const std::string& transfer = "TestPairTransfer",
                      bool coarseSolver = true, const json& transferParams = json()) {
  json p = numbers.is_null() ? json::object() : numbers;
  const json jacobi = {{"smoother_type", "SmootherJacobi"}, {"SmootherJacobi_params", {{"relax", 2.0 / 3}}}};
  p["pre_smoother"] = jacobi;
  p["post_smoother"] = jacobi;
  p["level_transfer"] = {{"level_transfer_type", transfer}};
  if (!transferParams.is_null()) p["level_transfer"][transfer + "_params"] = transferParams;
  if (coarseSolver) p["coarse_solver"] = {{"solver_type", "SolverGauss"}};
  return p;
}

// The AMG made through the preconditioner factory, as its own class.
template <class V>
std::shared_ptr<Amg<V>> makeAmg(const json& params) {
  return std::dynamic_pointer_cast<Amg<V>>(make<Precond<V>>("PrecondAMG", params));
}

}  // namespace test
}  // namespace quarn
