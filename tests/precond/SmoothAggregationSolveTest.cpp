// End to end: "SolverPCG" + "PrecondAMG" and "SolverAMG" with each
// smoothed-aggregation transfer on Poisson problems, the true residual
// recomputed, and the same iteration counts on the host and the GPU.
#include <gtest/gtest.h>

#include "AMGTesting.h"
#include "common/DeviceFixture.h"
#include "precond/SmoothAggregationTesting.h"

namespace quarn {
namespace test {
namespace {

const char* const kTransfers[] = {"LevelTransferSmoothAggregationSeq", "LevelTransferSmoothAggregation"};

struct Outcome {
  int iters = -1;
  double relres = -1;
  double trueRelres = -1;
  std::vector<cplx> x;
};

// Solves A x = 1 from x = 0 with PCG + AMG (pcg) or AMG alone.
template <class V>
Outcome solvePoisson(const SaCsr<V>& A, const std::string& transfer, bool pcg) {
  const Device dev = A.getDevice();
  auto amg = makeAmg<V>(amgParams(json(), transfer));
  amg->setup(A);
  Vec<V> b(A.getRows(), 1, dev, A.getComm()), x(A.getRows(), 1, dev, A.getComm());
  b.fill(V(1));
  x.fill(V(0));
  Outcome out;
  SaCsr<V> op = A;
  if (pcg) {
    auto solver = make<Solver<V>>("SolverPCG", {{"rtol", 1e-8}, {"max_its", 200}});
    solver->setup(A);
    solver->solve(*amg, op, b, x, out.iters, out.relres);
  } else {
    amg->solve(op, b, x, out.iters, out.relres);
  }
  out.trueRelres = static_cast<double>(Vec<V>::residual(op, x, b) / Vec<V>::normL2(b));
  const auto hx = valuesOf(x.toDevice(Device(0, 0)));
  for (const V& v : hx) out.x.push_back(cx(v));
  return out;
}

// relres < 1e-8 within a small bound on 2-D (N = 16) and 3-D (N = 8) Poisson.
TEST(SaSolve, PoissonOnHost) {
  for (int dim : {2, 3}) {
    const SaCsr<double> A = poisson<double>(dim == 2 ? 16 : 8, Device(0, 0), dim);
    for (const char* transfer : kTransfers) {
      for (bool pcg : {true, false}) {
        SCOPED_TRACE(std::string(transfer) + (pcg ? " PCG" : " AMG") + " dim " + std::to_string(dim));
        const Outcome o = solvePoisson(A, transfer, pcg);
        EXPECT_LT(o.relres, 1e-8);
        EXPECT_LT(o.trueRelres, 1e-8);
        EXPECT_LE(o.iters, pcg ? 20 : 50);
      }
    }
  }
}

// PCG + AMG gives the same iteration count and solution (to rounding) on the
// host and on the GPU, for double and Complex<double>.
template <class V>
void expectSolveParity(const Device& gpu, int dim, int N) {
  const SaCsr<V> A = poisson<V>(N, Device(0, 0), dim);
  for (const char* transfer : kTransfers) {
    SCOPED_TRACE(std::string(transfer) + " dim " + std::to_string(dim));
    const Outcome h = solvePoisson(A, transfer, true);
    const Outcome g = solvePoisson(A.toDevice(gpu), transfer, true);
    EXPECT_EQ(g.iters, h.iters);
    EXPECT_LT(g.trueRelres, 1e-8);
    for (std::size_t k = 0; k < h.x.size(); ++k) EXPECT_NEAR(std::abs(g.x[k] - h.x[k]), 0, 1e-9 * std::abs(h.x[k]));
  }
}

TEST(SaSolve, HostGpuParity) {
  Device gpu;
  if (!parityDevice(1, &gpu)) GTEST_SKIP() << "no GPU in this run";
  expectSolveParity<double>(gpu, 3, 8);
  expectSolveParity<double>(gpu, 2, 16);
  expectSolveParity<Complex<double>>(gpu, 2, 16);
}

}  // namespace
}  // namespace test
}  // namespace quarn
