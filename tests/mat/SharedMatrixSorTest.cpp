// Two SOR solvers set up on one matrix and solving on two threads at once:
// each sweep rebinds the matrix's vector buffer and reads the raw block views,
// the residual products exchange through the same record. Each thread must get
// the solution that it gets alone.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/DeviceFixture.h"
#include "mat/ParCSRMatrixTesting.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSolver.h"
#include "utils/Factory.h"

namespace quarn {
namespace {

using Csr = ParCSRMatrixT<double, long, int>;
using Vec = ParMatrixT<double, long, int>;
using Solver = ParSolverT<double, long, int>;

class SharedMatrixSor : public test::DeviceTest {};

TEST_P(SharedMatrixSor, TwoThreadsSolveOnOneMatrixAsAlone) {
  // tridiag(-1, 4, -1): SOR converges, and a fixed number of sweeps gives one
  // exact result for each right-hand side.
  const int n = 48;
  std::vector<int> rowPtr{0}, col;
  std::vector<double> val;
  for (int i = 0; i < n; ++i) {
    for (int j = i - 1; j <= i + 1; ++j) {
      if (j < 0 || j >= n) continue;
      col.push_back(j);
      val.push_back(j == i ? 4.0 : -1.0);
    }
    rowPtr.push_back(static_cast<int>(col.size()));
  }
  const Csr A = test::makeParCsr<Csr>(n, n, rowPtr, col, val, device());
  const json config = json::parse(R"({"solver_type": "SolverSOR", "SolverSOR_params": {"max_its": 12, "rtol": 0}})");

  // Set-ups first, one at a time: they may not share the matrix across threads.
  std::shared_ptr<Solver> solvers[2];
  std::vector<double> alone[2];
  Vec rhs[2];
  for (int t = 0; t < 2; ++t) {
    solvers[t] = Solver::getFactory().createInstance(config);
    ASSERT_NE(solvers[t], nullptr);
    solvers[t]->setup(A);
    std::vector<double> b(n);
    for (int i = 0; i < n; ++i) b[i] = 1.0 + (t + 1) * (i % 7);
    rhs[t] = test::makeParMatrix<Vec>(n, 1, b, device());
    Vec x = rhs[t].deepCopy();
    x.fill(0.0);
    int iters = 0;
    double relres = 0.0;
    solvers[t]->solve(const_cast<Csr&>(A), rhs[t], x, iters, relres);
    alone[t] = test::valuesOf(x);
  }
  ASSERT_NE(alone[0], alone[1]);

  const int solves = device().type == Device::kCpu ? 60 : 8;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      Csr mine = A;  // a handle of its own on the shared record
      for (int k = 0; k < solves; ++k) {
        Vec x = rhs[t].deepCopy();
        x.fill(0.0);
        int iters = 0;
        double relres = 0.0;
        solvers[t]->solve(mine, rhs[t], x, iters, relres);
        if (test::valuesOf(x) != alone[t]) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

QUARN_INSTANTIATE_DEVICE_SUITE(SharedMatrixSor);

}  // namespace
}  // namespace quarn
