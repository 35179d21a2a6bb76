// The multigrid with the smoothed-aggregation transfers on Poisson problems:
// "SolverAMG" alone and "PrecondAMG" inside "SolverPCG" reach a relative
// residual below 1e-8 (recomputed from A, x and b) in few iterations, and the
// hierarchy and a preconditioned solve agree between the host and a GPU.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AMGTesting.h"
#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "utils/TestCase.h"

namespace quarn {
namespace test {
namespace {

const char* const kTransfers[] = {"LevelTransferSmoothAggregation", "LevelTransferSmoothAggregationSeq"};

template <class V>
struct System {
  Csr<V> A;
  Vec<V> x;
  Vec<V> b;
};

// The "PoissonFDM" system of N points per direction in dim dimensions.
template <class V>
System<V> poisson(int dim, int N, const Device& device) {
  auto problem = TestCaseT<V, long, int>::getFactory().createRequired(
      {{"testcase_type", "PoissonFDM"},
       {"PoissonFDM_params", {{"dim", dim}, {"N", N}, {"device", device.getString()}}}});
  System<V> s;
  problem->generate(s.A, s.x, s.b);
  return s;
}

// The configuration a user would start from: damped Jacobi, aggregation by
// name, a direct solve of the coarsest level.
json saParams(const std::string& transfer) { return amgParams({{"min_coarse_size", 20}}, transfer); }

// Solves with PCG preconditioned by "PrecondAMG"; returns the iterations.
template <class V>
int pcgAmg(System<V>& s, const std::string& transfer, Vec<V>& x, double& relres, double rtol = 1e-10) {
  auto amg = make<Precond<V>>("PrecondAMG", saParams(transfer));
  auto pcg = make<Solver<V>>("SolverPCG", {{"rtol", rtol}, {"max_its", 100}});
  amg->setup(s.A);
  pcg->setup(s.A);
  x = Vec<V>(s.A.getRows(), 1, s.A.getDevice(), s.A.getComm());
  x.fill(V(0));
  int iter = 0;
  pcg->solve(*amg, s.A, s.b, x, iter, relres);
  return iter;
}

struct Problem {
  int dim;
  int N;
};
const Problem kProblems[] = {{2, 16}, {3, 8}};

TEST(AMGSolve, SolverAMGReachesTheTolerance) {
  for (const char* transfer : kTransfers) {
    for (const Problem& p : kProblems) {
      SCOPED_TRACE(std::string(transfer) + " dim " + std::to_string(p.dim));
      System<double> s = poisson<double>(p.dim, p.N, Device(0, 0));
      auto amg = make<Solver<double>>("SolverAMG", saParams(transfer));
      amg->setup(s.A);
      ASSERT_GT(std::dynamic_pointer_cast<Amg<double>>(amg)->levels.size(), 1u);
      Vec<double> x;
      int iter = 0;
      double relres = 1;
      amg->solve(s.A, s.b, x, iter, relres);
      EXPECT_LT(iter, 45);
      EXPECT_LT(relres, 1e-8);
      EXPECT_LT(relativeResidual(s.A, x, s.b), 1e-8);
    }
  }
}

TEST(AMGSolve, PcgWithPrecondAMGReachesTheTolerance) {
  for (const char* transfer : kTransfers) {
    for (const Problem& p : kProblems) {
      SCOPED_TRACE(std::string(transfer) + " dim " + std::to_string(p.dim));
      System<double> s = poisson<double>(p.dim, p.N, Device(0, 0));
      Vec<double> x;
      double relres = 1;
      const int iter = pcgAmg(s, transfer, x, relres);
      EXPECT_LT(iter, 20);
      EXPECT_LT(relativeResidual(s.A, x, s.b), 1e-8);
    }
  }
}

// Every row of a diagonal matrix is isolated, so aggregation finds no coarse
// unknowns: level 0 becomes the coarsest and the cycle is the coarse solve.
TEST(AMGSolve, DiagonalMatrixIsItsOwnCoarsestLevel) {
  const std::vector<double> d = {1, 2, 4, 8, 1, 2, 4, 8};
  for (const char* transfer : kTransfers) {
    SCOPED_TRACE(transfer);
    auto D = diagonal<double>(d, Device(0, 0));
    auto amg = makeAmg<double>(amgParams({{"min_coarse_size", 2}}, transfer));
    amg->setup(D);
    ASSERT_EQ(amg->levels.size(), 1u);
    EXPECT_TRUE(amg->levels[0].coarse_solver);
    EXPECT_FALSE(amg->levels[0].level_transfer);
    Vec<double> x;
    amg->precondition(vec<double>(d, Device(0, 0)), x);
    expectValues<double>(x, std::vector<double>(d.size(), 1.0));
  }
}

// float cannot reach 1e-8 on its own; inside PCG its preconditioner only has
// to be good enough for a tolerance float can reach.
TEST(AMGSolve, FloatThroughPcg) {
  auto s = poisson<double>(2, 16, Device(0, 0));
  // The float system: the same matrix and right-hand side, assembled in float.
  const auto host = denseOf(s.A);
  const int n = static_cast<int>(s.A.getRows());
  std::vector<int> rowPtr{0}, col;
  std::vector<float> val;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (host[static_cast<std::size_t>(i) * n + j] != 0.0) {
        col.push_back(j);
        val.push_back(static_cast<float>(host[static_cast<std::size_t>(i) * n + j]));
      }
    }
    rowPtr.push_back(static_cast<int>(col.size()));
  }
  std::vector<float> b;
  for (double v : valuesOf(s.b)) b.push_back(static_cast<float>(v));
  System<float> f{makeParCsr<Csr<float>>(n, n, rowPtr, col, val), Vec<float>(), vecOf<float>(b, Device(0, 0))};
  for (const char* transfer : kTransfers) {
    SCOPED_TRACE(transfer);
    Vec<float> x;
    double relres = 1;
    // 1e-5: b - A x itself carries rounding errors near 1e-7 in float.
    const int iter = pcgAmg(f, transfer, x, relres, 1e-5);
    EXPECT_LT(iter, 25);
    EXPECT_LT(relres, 1e-5);
    EXPECT_LT(relativeResidual(f.A, x, f.b), 1e-4);
  }
}

// Cycles that run out above the tolerance end with one line that names what x
// gives: float cannot reach 1e-8 ||b||, so its solve spends every cycle (here
// capped at 40) and says so, a WARNING for the user's solve and INFO inside a
// component; double converges and writes no line.
class AMGSolveEnd : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(AMGSolveEnd);

template <class V>
void solveAndExpectEnd(const Device& device, bool component) {
  SCOPED_TRACE(std::string(std::is_same_v<V, float> ? "float" : "double") + (component ? " component" : ""));
  Csr<V> A = poisson2d<V>(16, device);
  auto amg = makeAmg<V>(saParams("LevelTransferSmoothAggregationSeq"));
  amg->setup(A);
  amg->max_its = 40;
  amg->runInComponent(component);
  const Vec<V> b = vec<V>(std::vector<double>(256, 1.0), device);
  Vec<V> x;
  int iter = 0;
  double relres = 0;
  LogCapture log;
  amg->solve(A, b, x, iter, relres);
  const double same = std::is_same_v<V, float> ? 1e-6 : 1e-12;
  EXPECT_NEAR(relres, relativeResidual(A, x, b), same);
  std::vector<LogCapture::Line> ends;
  for (const auto& l : log.lines()) {
    if (l.text.find(" ends after ") != std::string::npos) ends.push_back(l);
  }
  if (std::is_same_v<V, double>) {
    EXPECT_LT(relres, 1e-8);
    EXPECT_LT(iter, 40);
    EXPECT_TRUE(ends.empty());
    return;
  }
  EXPECT_EQ(iter, 40);
  EXPECT_GT(relres, 1e-8);
  ASSERT_EQ(ends.size(), 1u);
  std::ostringstream want;
  want << "SolverAMG ends after 40 cycles above the tolerance " << 1e-8 * 16
       << ": returns the x of cycle 40, ||b - A x|| = ";
  EXPECT_EQ(ends[0].text.rfind(want.str(), 0), 0u) << ends[0].text;
  EXPECT_NEAR(std::strtod(ends[0].text.c_str() + want.str().size(), nullptr), relres * 16, 1e-5 * relres * 16);
  EXPECT_EQ(ends[0].severity, component ? google::GLOG_INFO : google::GLOG_WARNING);
}

TEST_P(AMGSolveEnd, CyclesThatRunOutSaySo) {
  for (bool component : {false, true}) {
    solveAndExpectEnd<float>(device(), component);
    solveAndExpectEnd<double>(device(), component);
  }
}

// ---- Host and GPU agree --------------------------------------------------------

template <class V>
class AMGParityTest : public ::testing::Test {};
using ParityTypes = ::testing::Types<double, Complex<double>>;
TYPED_TEST_SUITE(AMGParityTest, ParityTypes);

template <class V>
void expectSameMatrix(const Csr<V>& cpu, const Csr<V>& gpu, const Device& device, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(cpu.getRows(), gpu.getRows());
  ASSERT_EQ(cpu.getCols(), gpu.getCols());
  EXPECT_EQ(cpu.getNnzs(), gpu.getNnzs());
  EXPECT_EQ(gpu.getDevice(), device);
  if (gpu.getNnzs() > 0) EXPECT_EQ(gpu.getLocalMatrix(0).getDevice(), device);
  const auto a = denseOf(cpu), b = denseOf(gpu);
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_NEAR(re(a[k]), re(b[k]), 1e-12) << "entry " << k;
    EXPECT_NEAR(im(a[k]), im(b[k]), 1e-12) << "entry " << k;
  }
}

TYPED_TEST(AMGParityTest, HierarchyAndPcgSolveMatch) {
  using V = TypeParam;
  Device gpu{0, 0};
  if (!parityDevice(1, &gpu)) GTEST_SKIP() << "no GPU in this run";
  const Device cpu(0, 0);
  for (const char* transfer : kTransfers) {
    SCOPED_TRACE(transfer);
    auto onCpu = makeAmg<V>(saParams(transfer));
    auto onGpu = makeAmg<V>(saParams(transfer));
    System<V> h = poisson<V>(2, 12, cpu), g = poisson<V>(2, 12, gpu);
    onCpu->setup(h.A);
    onGpu->setup(g.A);
    ASSERT_EQ(onCpu->levels.size(), onGpu->levels.size());
    ASSERT_GT(onCpu->levels.size(), 1u);
    for (std::size_t i = 0; i < onCpu->levels.size(); ++i) {
      const std::string level = "level " + std::to_string(i);
      expectSameMatrix(onCpu->levels[i].A, onGpu->levels[i].A, gpu, level + " A");
      if (i + 1 < onCpu->levels.size()) {
        expectSameMatrix(onCpu->levels[i].P, onGpu->levels[i].P, gpu, level + " P");
        expectSameMatrix(onCpu->levels[i].R, onGpu->levels[i].R, gpu, level + " R");
      }
    }
    for (const Problem& p : kProblems) {
      SCOPED_TRACE("PCG dim " + std::to_string(p.dim));
      System<V> hs = poisson<V>(p.dim, p.N, cpu), gs = poisson<V>(p.dim, p.N, gpu);
      Vec<V> hx, gx;
      double hr = 1, gr = 1;
      const int hi = pcgAmg(hs, transfer, hx, hr);
      const int gi = pcgAmg(gs, transfer, gx, gr);
      EXPECT_EQ(hi, gi);
      EXPECT_NEAR(hr, gr, 1e-9);
      EXPECT_LT(relativeResidual(gs.A, gx, gs.b), 1e-8);
      expectValuesOf<V>(gx, valuesOf(hx), 1e-9);
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace quarn
