// End to end with the Ruge-Stueben transfer and the two transfers through
// amgcl: "SolverPCG" + "PrecondAMG" on Poisson problems from "PoissonFDM", on
// the host and the simulated GPU, and the levels these transfers end a
// hierarchy with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AMGTesting.h"
#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "precond/SmoothAggregationTesting.h"
#include "precond/LevelTransferAMGCL.h"
#include "precond/TransferTesting.h"

namespace quarn {
namespace test {
namespace {

// Solves A x = 1 from x = 0 with PCG + AMG to rtol; the true relative residual.
template <class V>
double solvePoisson(const SaCsr<V>& A, const std::string& transfer, double rtol, int& iters) {
  // b and x are built on A's device and communicator, so the same helper serves the host and
  // simulated-GPU runs without mixing devices.
  const Device dev = A.getDevice();
  auto amg = makeAmg<V>(amgParams(json(), transfer));
  // The hierarchy must exist before the solve, because the solver receives amg as its
  // preconditioner and applies it at every iteration.
  amg->setup(A);
  Vec<V> b(A.getRows(), 1, dev, A.getComm()), x(A.getRows(), 1, dev, A.getComm());
  b.fill(V(1));
  x.fill(V(0));
  SaCsr<V> op = A;
  double relres = -1;
  auto solver = make<Solver<V>>("SolverPCG", {{"rtol", rtol}, {"max_its", 200}});
  solver->setup(A);
  solver->solve(*amg, op, b, x, iters, relres);
  // relres is the solver's own reported estimate, and more than one level shows that the transfer
  // really coarsened rather than leaving AMG a single-level solve.
  EXPECT_LT(relres, rtol);
  EXPECT_GT(amg->levels.size(), 1u);
  // The return value recomputes ||b - A x|| / ||b|| from the final x, so callers check the true
  // residual and not the recurrence's.
  return static_cast<double>(Vec<V>::residual(op, x, b) / Vec<V>::normL2(b));
}

// One (transfer, value type) row of the end-to-end table on device.
template <class V>
void expectSolves(const char* transfer, double rtol, const Device& device) {
  for (int dim : {2, 3}) {
    SCOPED_TRACE(std::string(transfer) + " dim " + std::to_string(dim));
    int iters = -1;
    // dim 2 uses N = 16 (256 unknowns) and dim 3 uses N = 8 (512 unknowns), which keeps both
    // problems small.
    const double relres = solvePoisson(poisson<V>(dim == 2 ? 16 : 8, device, dim), transfer, rtol, iters);
    EXPECT_LT(relres, rtol * 10);  // the true residual, up to the recurrence's drift
    // Each row must converge within 30 PCG iterations, so a hierarchy that coarsens poorly shows
    // up as a failure here, not only as slowness.
    EXPECT_LE(iters, 30);
  }
}

// Each TEST_P runs once per device that the instantiation at the end supplies through device().
class TransferSolve : public DeviceTest {};

TEST_P(TransferSolve, PcgWithAmgReachesTheTolerance) {
  // Only the sequential Ruge-Stueben transfer is run with a complex value type, and the float rows
  // use 1e-5 because single precision cannot reach 1e-8.
  expectSolves<double>("LevelTransferRugeStubenSeq", 1e-8, device());
  expectSolves<Complex<double>>("LevelTransferRugeStubenSeq", 1e-8, device());
  expectSolves<double>("LevelTransferSmoothAggregationAMGCL", 1e-8, device());
  expectSolves<double>("LevelTransferRugeStubenAMGCL", 1e-8, device());
  expectSolves<float>("LevelTransferSmoothAggregationAMGCL", 1e-5, device());
  expectSolves<float>("LevelTransferRugeStubenAMGCL", 1e-5, device());
}

TEST_P(TransferSolve, TransfersLeavePAndROnTheLevelMatrixDevice) {
  // All three transfers use one 64-unknown Poisson matrix, and each must give a non-empty coarse
  // space that passes expectTransferPair's checks on shape, sorted columns, R = P^T, device and
  // communicator.
  const SaCsr<double> A = poisson<double>(8, device(), 2);
  for (const char* name :
       {"LevelTransferRugeStubenSeq", "LevelTransferSmoothAggregationAMGCL", "LevelTransferRugeStubenAMGCL"}) {
    SCOPED_TRACE(name);
    SaCsr<double> P, R;
    make<Transfer<double>>(name)->transfer_operators(A, P, R);
    EXPECT_GT(P.getCols(), 0);
    expectTransferPair(A, P, R);
  }
}

// A level without coarse point (a diagonal matrix) ends the hierarchy there.
TEST_P(TransferSolve, ALevelWithoutCoarsePointIsTheCoarsest) {
  for (const char* name :
       {"LevelTransferRugeStubenSeq", "LevelTransferSmoothAggregationAMGCL", "LevelTransferRugeStubenAMGCL"}) {
    SCOPED_TRACE(name);
    // With every diagonal entry equal to 2 and no off-diagonal entries, no transfer finds a coarse
    // point.
    const SaCsr<double> A = diagonal<double>(std::vector<double>(20, 2.0), device());
    auto amg = makeAmg<double>(amgParams(json(), name));
    testing::internal::CaptureStdout();
    amg->setup(A);
    // Setup must print nothing to stdout and stop at one level.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(amg->levels.size(), 1u);
    Vec<double> b = vec<double>(std::vector<double>(20, 1.0), device());
    Vec<double> x = vec<double>(std::vector<double>(20, 0.0), device());
    amg->precondition(b, x);
    // Each of the 20 entries must come out as 0.5 = b / 2 = A^-1 b.
    expectValues(x, std::vector<double>(20, 0.5));
  }
}

QUARN_INSTANTIATE_DEVICE_SUITE(TransferSolve);

// The smoothed-aggregation transfer through amgcl halves eps_strong per level.
TEST(AmgclSmoothAggregationLevels, HalveTheThresholdPerLevel) {
  // N = 6 in two dimensions gives the 36 unknowns that each expected line reports.
  const SaCsr<double> A = poisson<double>(6, Device(0, 0), 2);
  const char* const want[] = {"size 36, eps_strong 0.08, block_size  1 relax 1",
                              "size 36, eps_strong 0.04, block_size  1 relax 1",
                              "size 36, eps_strong 0.02, block_size  1 relax 1"};
  for (int level = 0; level < 3; ++level) {
    auto t = make<Transfer<double>>("LevelTransferSmoothAggregationAMGCL");
    // A new transfer is built for each level id, and the reported eps_strong is 0.08 at level 0
    // and halves at each step: 0.04, then 0.02.
    t->setLevelId(level);
    SaCsr<double> P, R;
    LogCapture log;
    testing::internal::CaptureStdout();
    t->transfer_operators(A, P, R);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "smoothed_aggregation prm.aggr is 1\nthe omega for smoothing is 0.666667\n");
    // Only INFO lines from LevelTransferAMGCL.cpp are compared, and stdout is checked separately
    // above.
    EXPECT_EQ(infoLines(log, "LevelTransferAMGCL.cpp"),
              (std::vector<std::string>{want[level], "Begin get the P for  Interpolator A: 36x36"}));
    expectTransferPair(A, P, R);
  }
}

TEST(AmgclSmoothAggregationLevels, ReadsTheSmoothedAggregationKeys) {
  auto t = std::dynamic_pointer_cast<LevelTransferSmoothAggregationAMGCL_T<float, long, int>>(
      make<Transfer<float>>("LevelTransferSmoothAggregationAMGCL", {{"eps_strong", 0.1}, {"block_size", 2.0}}));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->eps_strong, 0.1);
  EXPECT_EQ(t->block_size, 2);
  EXPECT_EQ(t->relax, 1.0);
  // A string for relax fails as a json type error, and a block_size of 0 is refused with
  // invalid_argument.
  EXPECT_THROW(make<Transfer<double>>("LevelTransferSmoothAggregationAMGCL", {{"relax", "x"}}), json::type_error);
  EXPECT_THROW(make<Transfer<double>>("LevelTransferSmoothAggregationAMGCL", {{"block_size", 0}}),
               std::invalid_argument);
}

}  // namespace
}  // namespace test
}  // namespace quarn
