// Flexible GMRES: the cycle sizes with augmentation, the normalised keys, and
// the sizes refused or bounded by the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "solver/SolverFLGMRES_R.h"
#include "solver/SolverTesting.h"

namespace quarn {
namespace {

using namespace test;
using json = nlohmann::json;

// Records, per product, whether its input was the solution vector: the
// residual recomputed at every cycle end.
class CycleRecorder : public CountingOperator<double> {
 public:
  CycleRecorder(Op<double>& A, const Vec<double>& x) : CountingOperator<double>(A), x_(x) {}
  std::vector<int> cycleLengths() const { return lengths_; }
  void aAxpby(double alpha, const Vec<double>& in, double beta, Vec<double>& out,
              Op<double>::AsyncMatVecObject* async) override {
    if (in.getLocalMatrix(0).getData() == x_.getLocalMatrix(0).getData()) {
      lengths_.push_back(products - last_);
      last_ = products + 1;
    }
    CountingOperator<double>::aAxpby(alpha, in, beta, out, async);
  }

 private:
  Vec<double> x_;
  std::vector<int> lengths_;
  int last_ = 0;
};

class SolverFLGMRES : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(SolverFLGMRES);

TEST_P(SolverFLGMRES, CyclesGrowByTheAugmentationVectors) {
  Mat<double> M = laplace1d<double>(300, device());
  Vec<double> b = constant<double>(300, 1.0, device());
  auto s = makeSolver<double>("SolverFLGMRES_R", {{"max_its", 85}, {"rtol", 1e-15}});
  for (int solve = 0; solve < 2; ++solve) {
    Vec<double> x = constant<double>(300, 0.0, device());
    CycleRecorder A(M, x);
    int iters = 0;
    double relres = 0;
    s->solve(A, b, x, iters, relres);
    EXPECT_EQ(iters, 85);
    EXPECT_EQ(A.cycleLengths(), (std::vector<int>{20, 21, 22, 22}));
    EXPECT_LT(trueRelres<double>(M, b, x), 1);
  }
}

#if defined(QUARN_GPU_SIM)
// The basis is sized by the rows as well as by restart: restart 20000 on 64
// rows makes the vectors of restart 64 and steps through the same iterates.
TEST_P(SolverFLGMRES, RestartBeyondTheRowsActsAsTheRowCount) {
  if (device().type != Device::kCuda) GTEST_SKIP() << "device allocations are counted on the simulated GPU";
  Mat<double> A = upwind1d<double>(64, device());
  std::vector<double> bv;
  for (int i = 0; i < 64; ++i) bv.push_back(1 + i % 5);
  Vec<double> b = vecOf<double>(bv, device());
  struct Run {
    std::size_t liveAllocations = 0;  // the most seen at a preconditioner call
    std::vector<std::string> lines;
    std::vector<double> x;
    int iters;
  };
  auto run = [&](int restart) {
    auto s = makeSolver<double>("SolverFLGMRES_R",
                                {{"restart", restart}, {"rtol", 0.0}, {"max_its", 150}, {"verbose", 1}});
    Vec<double> x = constant<double>(64, 0.0, device());
    Run out;
    double relres = 0;
    FunctionPrecond<double> P([&out](int, const Vec<double>& r, Vec<double>& z) {
      out.liveAllocations = std::max(out.liveAllocations, gpusim::liveAllocations());
      r.deepCopy(z);
    });
    LogCapture log;
    s->solve(P, A, b, x, out.iters, relres);
    for (const auto& l : log.lines()) out.lines.push_back(l.text);
    out.x = valuesOf(x);
    return out;
  };
  run(64);  // A and the vector operations make their lasting buffers here
  const Run bounded = run(64), large = run(20000);
  EXPECT_EQ(bounded.iters, 150);  // three cycles: 64, 65 and 21 steps
  // V and Z of one cycle, two augmentation slots, r, and what the caller holds.
  EXPECT_LT(bounded.liveAllocations, 200u);
  EXPECT_EQ(large.liveAllocations, bounded.liveAllocations);
  EXPECT_EQ(large.iters, bounded.iters);
  EXPECT_EQ(large.lines, bounded.lines);
  EXPECT_EQ(large.x, bounded.x);
}
#endif

TEST(SolverFLGMRESKeys, NormalisedAtSolveAndSizedByTheBudget) {
  struct Case {
    json params;
    int restart, augk, iters;
  };
  const Case cases[] = {
      {{{"restart", 0}, {"augk", -1}}, 1001, 2, 4},
      {{{"restart", 0}, {"max_its", -5}}, -4, 2, 0},
      // Sizes beyond int are bounded by what the budget can use.
      {{{"restart", 2147483647}, {"augk", 2147483647}, {"max_its", 3}}, 2147483647, 2147483647, 3},
  };
  Mat<double> A = laplace1d<double>(4, Device(0, 0));
  Vec<double> b = vecOf<double>({1, 2, 3, 4}, Device(0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    SolverFLGMRES_R_T<double, long, int> s;
    s.create(c.params);
    Vec<double> x = constant<double>(4, 0.0, Device(0, 0));
    int iters = -1;
    double relres = -1;
    s.solve(A, b, x, iters, relres);
    EXPECT_EQ(s.restart, c.restart);
    EXPECT_EQ(s.augk, c.augk);
    EXPECT_EQ(iters, c.iters);
  }
}

}  // namespace
}  // namespace quarn
