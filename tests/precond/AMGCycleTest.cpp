// The V-cycle as a preconditioner and as a solver: independence of the
// incoming x, right-hand sides of several columns, the checks of b and x, the
// results of solve (first-cycle exit, zero and non-finite right-hand sides,
// another matrix), and the trace and iteration lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "AMGTesting.h"
#include "common/DeviceFixture.h"
#include "common/LogCapture.h"

namespace quarn {
namespace test {
namespace {

std::vector<double> ramp(int n, double scale) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(scale * (1 + i % 5) - 2);
  return v;
}

// Column j of a row-major rows x cols host array.
template <class V>
std::vector<V> columnOf(const std::vector<V>& a, int rows, int cols, int j) {
  std::vector<V> out;
  for (int i = 0; i < rows; ++i) out.push_back(a[static_cast<std::size_t>(i) * cols + j]);
  return out;
}

template <class P>
class AMGCycleTest : public TypedDeviceTest<P> {};
using CycleTypes = OnParityDevices<double, Complex<double>>;
TYPED_TEST_SUITE(AMGCycleTest, CycleTypes, DeviceTypeNames);

TYPED_TEST(AMGCycleTest, PreconditionIgnoresWhatXHeld) {
  using V = typename TypeParam::Value;
  const Device& dev = this->device();
  const int n = 16;
  for (bool coarseSolver : {true, false}) {
    SCOPED_TRACE(coarseSolver ? "coarse solver" : "coarse smoothers");
    auto amg = makeAmg<V>(amgParams({{"min_coarse_size", 3}}, "TestPairTransfer", coarseSolver));
    auto A = laplacian1d<V>(n, dev);
    amg->setup(A);
    ASSERT_EQ(amg->levels.size(), 4u);
    const auto b = vec<V>(ramp(n, 1.0), dev);

    Vec<V> fromEmpty;
    amg->precondition(b, fromEmpty);
    ASSERT_EQ(fromEmpty.getRows(), n);
    ASSERT_EQ(fromEmpty.getCols(), 1);
    EXPECT_EQ(fromEmpty.getDevice(), dev);
    const std::vector<V> want = valuesOf(fromEmpty);

    auto garbage = vec<V>(ramp(n, 1e3), dev);
    amg->precondition(b, garbage);
    expectValuesOf<V>(garbage, want);
    // A host x of another shape is re-shaped onto the level's device.
    Vec<V> misshapen(3, 2, Device(0, 0), Vec<V>::kWorldComm);
    misshapen.fill(V(7));
    amg->precondition(b, misshapen);
    EXPECT_EQ(misshapen.getDevice(), dev);
    expectValuesOf<V>(misshapen, want);

    // One cycle reduces the residual.
    EXPECT_LT(relativeResidual(A, fromEmpty, b), 0.75);
  }
}

// The sparse product takes one column, so several columns are cycled on a
// hierarchy of one level (the direct coarse solver takes any number): x takes
// b's column count each time.
TYPED_TEST(AMGCycleTest, XFollowsTheColumnsOfB) {
  using V = typename TypeParam::Value;
  const Device& dev = this->device();
  const int n = 6;
  auto amg = makeAmg<V>(amgParams({{"min_coarse_size", n}}));
  auto A = laplacian1d<V>(n, dev);
  amg->setup(A);
  ASSERT_EQ(amg->levels.size(), 1u);
  const std::vector<double> b0 = ramp(n, 1.0), b1 = ramp(n, -0.5);
  std::vector<double> both;
  for (int i = 0; i < n; ++i) both.push_back(b0[i]), both.push_back(b1[i]);
  const auto b2 = makeParMatrix<Vec<V>>(n, 2, vals<V>(both), dev);

  auto x = vec<V>(ramp(n, 9.0), dev);
  amg->precondition(b2, x);
  ASSERT_EQ(x.getCols(), 2);
  const std::vector<V> block = valuesOf(x);
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    amg->precondition(vec<V>(j == 0 ? b0 : b1, dev), x);
    ASSERT_EQ(x.getCols(), 1);
    expectValuesOf<V>(x, columnOf(block, n, 2, j));
    EXPECT_LT(relativeResidual(A, x, vec<V>(j == 0 ? b0 : b1, dev)), 1e-12);
  }
}

TYPED_TEST(AMGCycleTest, BMustFitLevelZero) {
  using V = typename TypeParam::Value;
  const Device& dev = this->device();
  auto amg = makeAmg<V>(amgParams({{"min_coarse_size", 3}}));
  Vec<V> x;
  const auto b = vec<V>(ramp(8, 1.0), dev);
  try {
    amg->precondition(b, x);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("not set up"), std::string::npos) << e.what();
  }
  int iter = -1;
  double relres = -1;
  auto A = laplacian1d<V>(8, dev);
  EXPECT_THROW(amg->solve(A, b, x, iter, relres), std::runtime_error);
  amg->setup(A);
  const auto shortB = vec<V>(ramp(7, 1.0), dev);
  EXPECT_THROW(amg->precondition(shortB, x), std::invalid_argument);
  if (!(dev == Device(0, 0))) EXPECT_THROW(amg->precondition(b.toDevice(Device(0, 0)), x), std::invalid_argument);
  // A non-empty x of another shape is refused by solve, which starts from it.
  Vec<V> wrong(8, 2, dev, Vec<V>::kWorldComm);
  wrong.fill(V(0));
  EXPECT_THROW(amg->solve(A, b, wrong, iter, relres), std::invalid_argument);
}

TYPED_TEST(AMGCycleTest, SolveResults) {
  using V = typename TypeParam::Value;
  const Device& dev = this->device();
  const int n = 32;
  auto A = laplacian1d<V>(n, dev);
  const auto b = vec<V>(ramp(n, 1.0), dev);
  int iter = -1;
  double relres = -1;
  {
    SCOPED_TRACE("one level solved exactly: the first cycle meets the test");
    auto amg = makeAmg<V>(amgParams({{"min_coarse_size", n}}));
    amg->setup(A);
    Vec<V> x;
    amg->solve(A, b, x, iter, relres);
    EXPECT_EQ(iter, 0);
    EXPECT_LT(relres, 1e-12);
  }
  auto amg = makeAmg<V>(amgParams({{"min_coarse_size", 3}}));
  amg->setup(A);
  {
    SCOPED_TRACE("several levels converge, the result is the true residual");
    Vec<V> x;
    amg->solve(A, b, x, iter, relres);
    EXPECT_GT(iter, 0);
    EXPECT_LT(iter, 200);
    EXPECT_LT(relres, 1e-8);
    EXPECT_NEAR(relativeResidual(A, x, b), relres, 1e-12);
    // Starting from the solution takes one cycle.
    amg->solve(A, b, x, iter, relres);
    EXPECT_EQ(iter, 0);
  }
  {
    SCOPED_TRACE("zero b");
    auto x = vec<V>(ramp(n, 3.0), dev);
    amg->solve(A, vec<V>(std::vector<double>(n, 0.0), dev), x, iter, relres);
    EXPECT_EQ(iter, 0);
    EXPECT_EQ(relres, 0.0);
    expectValues<V>(x, std::vector<double>(n, 0.0), 0.0);
  }
  {
    SCOPED_TRACE("a NaN in b ends after the first cycle");
    std::vector<double> bad = ramp(n, 1.0);
    bad[5] = std::numeric_limits<double>::quiet_NaN();
    Vec<V> x;
    LogCapture log;
    amg->solve(A, vec<V>(bad, dev), x, iter, relres);
    EXPECT_EQ(iter, 0);
    EXPECT_TRUE(std::isnan(relres));
    int stops = 0;
    for (const auto& line : log.lines()) stops += line.text.find("solve stops") != std::string::npos;
    EXPECT_EQ(stops, 1);
  }
  {
    SCOPED_TRACE("another matrix, even of equal values, is refused");
    auto other = laplacian1d<V>(n, dev);
    Vec<V> x;
    EXPECT_THROW(amg->solve(other, b, x, iter, relres), std::invalid_argument);
  }
}

// The lines of solve and of the cycle trace for "verb" 0, 2 and 4, and the
// one WARNING line of a solve whose cycles run out above the tolerance.
TEST(AMGCycleLog, TraceAndIterationLines) {
  const int n = 8;
  for (int verb : {0, 2, 4}) {
    SCOPED_TRACE(verb);
    auto amg = makeAmg<double>(amgParams({{"min_coarse_size", 4}, {"verb", verb}}, "TestPairTransfer", false));
    auto A = laplacian1d<double>(n, Device(0, 0));
    amg->setup(A);
    ASSERT_EQ(amg->levels.size(), 2u);
    Vec<double> x;
    int iter = 0;
    double relres = 0;
    amg->max_its = 2;
    LogCapture log;
    amg->solve(A, vec<double>(ramp(n, 1.0), Device(0, 0)), x, iter, relres);
    EXPECT_EQ(iter, 2);
    std::vector<std::string> heads, warnings;
    for (const auto& line : log.lines()) {
      if (line.file.find("precond/ParPreconditionerAMG") == std::string::npos) continue;
      if (line.severity == google::GLOG_WARNING) {
        warnings.push_back(line.text);
        continue;
      }
      heads.push_back(line.text.substr(0, line.text.find(" residual ")));
    }
    double bnorm = 0;
    for (double v : ramp(n, 1.0)) bnorm = std::hypot(bnorm, v);
    std::ostringstream closing;
    closing << "SolverAMG ends after 2 cycles above the tolerance " << 1e-8 * bnorm
            << ": returns the x of cycle 2, ||b - A x|| = " << relres * bnorm;
    EXPECT_EQ(warnings, std::vector<std::string>{closing.str()});
    std::vector<std::string> cycle = {"begin level 0/2",
                                      "after pre smooth level 0",
                                      "begin level 1/2",
                                      "after coarse smooth level 1",
                                      "end level 1/2",
                                      "after proglongate level 0",
                                      "after post smooth level 0",
                                      "end level 0/2"};
    std::vector<std::string> want;
    for (int k = 0; k < 2 && verb != 0; ++k) {
      if (verb > 3) want.insert(want.end(), cycle.begin(), cycle.end());
      want.push_back("iter " + std::to_string(k));
    }
    EXPECT_EQ(heads, want);
  }
}

}  // namespace
}  // namespace test
}  // namespace quarn
