// The shapes a relaxation, list or multigrid takes: a non-square matrix is
// refused by every setup, leaving a set-up component as it was; an x that is
// empty or of another shape is given b's shape on the matrix's device where
// x is only written or may start from zeros, and refused elsewhere; and the
// Jacobi sweep from a known zero x gives the bits of the sweep through A 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AMGTesting.h"
#include "common/DeviceFixture.h"
#include "precond/ParSmootherJacobi.h"

namespace quarn {
namespace {

using namespace test;

// A component made by name, seen through the interface of its factory.
struct Component {
  std::function<void(const Csr<double>&)> setup;
  // Applies the role to (b, x) with the matrix of setup A.
  std::function<void(Csr<double>& A, const Vec<double>& b, Vec<double>& x)> apply;
};

Component smootherNamed(const std::string& name, const json& params) {
  auto s = make<Smoother<double>>(name, params);
  return {[s](const Csr<double>& A) { s->setup(A); }, [s](Csr<double>&, const Vec<double>& b, Vec<double>& x) {
            s->smooth(b, x);
          }};
}
Component precondNamed(const std::string& name, const json& params) {
  auto p = make<Precond<double>>(name, params);
  return {[p](const Csr<double>& A) { p->setup(A); }, [p](Csr<double>&, const Vec<double>& b, Vec<double>& x) {
            p->precondition(b, x);
          }};
}
Component solverNamed(const std::string& name, const json& params) {
  auto s = make<Solver<double>>(name, params);
  return {[s](const Csr<double>& A) { s->setup(A); }, [s](Csr<double>& A, const Vec<double>& b, Vec<double>& x) {
            int iters = 0;
            double relres = 0;
            s->solve(A, b, x, iters, relres);
          }};
}

struct SetupCase {
  std::string label;
  std::string component;  // the class named in the message
  std::function<Component()> make;
};

std::vector<SetupCase> setupCases() {
  const json sor = json::array({entry<Smoother<double>>("SmootherSOR")});
  std::vector<SetupCase> cases = {
      {"SmootherJacobi", "ParSmootherJacobi", [] { return smootherNamed("SmootherJacobi", json()); }},
      {"PrecondJacobiLp", "ParSmootherJacobiLp", [] { return precondNamed("PrecondJacobiLp", json()); }},
      {"SolverSOR", "ParSmootherSOR", [] { return solverNamed("SolverSOR", {{"max_its", 3}}); }},
      {"SmootherList", "ParSmootherList", [sor] { return smootherNamed("SmootherList", sor); }},
      {"PrecondList", "ParPrecondList",
       [] { return precondNamed("PrecondList", json::array({entry<Precond<double>>("PrecondJacobi")})); }},
      {"SolverList", "ParSolverList",
       [] { return solverNamed("SolverList", json::array({entry<Solver<double>>("SolverJacobi")})); }},
      {"SolverAMG", "ParPreconditionerAMG",
       [] { return solverNamed("SolverAMG", amgParams(json(), "LevelTransferSmoothAggregation")); }},
  };
  for (const char* transfer : {"LevelTransferRugeStubenAMGCL", "LevelTransferRugeStubenSeq",
                               "LevelTransferSmoothAggregation", "LevelTransferSmoothAggregationAMGCL",
                               "LevelTransferSmoothAggregationSeq"}) {
    cases.push_back({std::string("PrecondAMG with ") + transfer, "ParPreconditionerAMG", [transfer] {
                       return precondNamed("PrecondAMG", amgParams({{"min_coarse_size", 4}}, transfer));
                     }});
  }
  return cases;
}

// rows x cols with a band of ones.
Csr<double> rectangle(int rows, int cols, const Device& device) {
  std::vector<int> rowPtr{0}, col;
  std::vector<double> val;
  for (int i = 0; i < rows; ++i) {
    for (int j = i; j < std::min(cols, i + 2); ++j) col.push_back(j), val.push_back(1);
    rowPtr.push_back(static_cast<int>(col.size()));
  }
  return makeParCsr<Csr<double>>(rows, cols, rowPtr, col, val, device);
}

class SetupShape : public DeviceTest {};

// Every setup refuses a non-square matrix, naming both sizes, and the
// component keeps working on the matrix of its last setup.
TEST_P(SetupShape, NonSquareMatrixIsRefused) {
  Csr<double> A = laplacian1d<double>(30, device());
  const auto b = vec<double>(std::vector<double>(30, 1.0), device());
  for (const SetupCase& c : setupCases()) {
    SCOPED_TRACE(c.label);
    Component component = c.make();
    for (const auto& shape : {std::pair<int, int>{25, 30}, std::pair<int, int>{30, 25}}) {
      const std::string size = std::to_string(shape.first) + " x " + std::to_string(shape.second);
      try {
        c.make().setup(rectangle(shape.first, shape.second, device()));  // a fresh component
        ADD_FAILURE() << "no exception for " << size;
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.component + ": setup needs a square matrix, A is " + size),
                  std::string::npos)
            << e.what();
      }
    }
    component.setup(A);
    auto before = vec<double>(std::vector<double>(30, 0.0), device());
    component.apply(A, b, before);
    EXPECT_THROW(component.setup(rectangle(25, 30, device())), std::invalid_argument);
    auto after = vec<double>(std::vector<double>(30, 0.0), device());
    component.apply(A, b, after);
    EXPECT_EQ(valuesOf(after), valuesOf(before));
    EXPECT_GT(Vec<double>::normL2(after), 0.0);
  }
}

// The relaxations' precondition on an x that is empty, of another length or
// on another device: x becomes b's shape on the matrix's device, with the
// values of a precondition from a fitting x. A list of one hands x on.
TEST_P(SetupShape, PreconditionShapesX) {
  Csr<double> A = poisson2d<double>(3, device());
  const auto b = vec<double>({1, 2, 3, 4, 5, 6, 7, 8, 9}, device());
  std::vector<Vec<double>> misshapen = {Vec<double>(), vec<double>({1, 2, 3, 4, 5}, device()),
                                        vec<double>({1, 2, 3, 4, 5, 6, 7, 8, 9}, Device(0, 0))};
  for (const std::string name : {"PrecondJacobi", "PrecondJacobiLp", "PrecondSOR", "PrecondList"}) {
    SCOPED_TRACE(name);
    const json params =
        name == "PrecondList" ? json::array({entry<Precond<double>>("PrecondJacobi", {{"nsweeps", 2}})}) : json();
    auto p = make<Precond<double>>(name, params);
    p->setup(A);
    auto want = vec<double>(std::vector<double>(9, 0.0), device());
    p->precondition(b, want);
    for (Vec<double> x : misshapen) {
      x = x.deepCopy();
      p->precondition(b, x);
      ASSERT_EQ(x.getRows(), 9);
      ASSERT_EQ(x.getCols(), 1);
      EXPECT_TRUE(x.getDevice() == A.getDevice());
      EXPECT_EQ(x.getComm(), A.getComm());
      EXPECT_EQ(valuesOf(x), valuesOf(want));
    }
  }
}

// Where x is an initial iterate (smooth, solve, precondition without
// initial_zero) an empty x starts from zeros, and an x of another shape is
// refused unchanged.
TEST_P(SetupShape, IterateShapes) {
  Csr<double> A = poisson2d<double>(3, device());
  const auto b = vec<double>({1, 2, 3, 4, 5, 6, 7, 8, 9}, device());
  struct Role {
    std::string label;
    std::function<Component()> make;
  };
  const Role roles[] = {
      {"SmootherJacobi", [] { return smootherNamed("SmootherJacobi", {{"nsweeps", 2}}); }},
      {"SmootherSOR", [] { return smootherNamed("SmootherSOR", json()); }},
      {"SolverJacobiLp", [] { return solverNamed("SolverJacobiLp", {{"max_its", 5}}); }},
      {"SolverSOR", [] { return solverNamed("SolverSOR", {{"max_its", 5}}); }},
      {"PrecondJacobi without initial_zero",
       [] { return precondNamed("PrecondJacobi", {{"initial_zero", false}, {"nsweeps", 2}}); }},
      {"PrecondSOR without initial_zero", [] { return precondNamed("PrecondSOR", {{"initial_zero", 0}}); }},
  };
  for (const Role& role : roles) {
    SCOPED_TRACE(role.label);
    Component c = role.make();
    c.setup(A);
    auto want = vec<double>(std::vector<double>(9, 0.0), device());
    c.apply(A, b, want);
    Vec<double> x;
    c.apply(A, b, x);
    EXPECT_TRUE(x.getDevice() == A.getDevice());
    EXPECT_EQ(valuesOf(x), valuesOf(want));

    auto wrong = vec<double>({1, 2, 3, 4, 5}, device());
    try {
      c.apply(A, b, wrong);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("x is 5 x 1"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("b needs 9 x 1"), std::string::npos) << e.what();
    }
    EXPECT_EQ(valuesOf(wrong), (std::vector<double>{1, 2, 3, 4, 5}));
  }
}

QUARN_INSTANTIATE_DEVICE_SUITE(SetupShape);

template <class P>
class JacobiFromZero : public TypedDeviceTest<P> {};
using JacobiTypes = OnParityDevices<float, double, Complex<double>>;
TYPED_TEST_SUITE(JacobiFromZero, JacobiTypes, DeviceTypeNames);

// precondition from x = 0 skips the product A 0 on its first sweep; its x
// and last_residual keep the bits of sweeps from an explicit zero x.
TYPED_TEST(JacobiFromZero, SkippedProductKeepsTheBits) {
  using V = typename TypeParam::Value;
  using Jacobi = ParSmootherJacobi_T<V, long, int>;
  const Device device = this->device();
  Csr<V> A = poisson2d<V>(4, device);
  const auto b = vec<V>({0.3, -1, 0, 7, 2.5, -0.0, 1e-3, 4, 1, 1, -2, 3, 0.125, 9, -6, 5}, device);
  for (int nsweeps : {1, 3}) {
    SCOPED_TRACE(nsweeps);
    const json params = {{"relax", 0.7}, {"nsweeps", nsweeps}};
    auto fromZero = std::dynamic_pointer_cast<Jacobi>(make<Precond<V>>("PrecondJacobi", params));
    auto throughProduct = std::dynamic_pointer_cast<Jacobi>(make<Smoother<V>>("SmootherJacobi", params));
    fromZero->setup(A);
    throughProduct->setup(A);
    auto x = vec<V>(std::vector<double>(16, 5.0), device);
    fromZero->precondition(b, x);
    auto y = vec<V>(std::vector<double>(16, 0.0), device);
    throughProduct->smooth(b, y);
    const std::vector<V> got = valuesOf(x), want = valuesOf(y);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(V)), 0);
    EXPECT_EQ(std::memcmp(&fromZero->last_residual, &throughProduct->last_residual, sizeof(fromZero->last_residual)),
              0);
    EXPECT_EQ(fromZero->sweep_count, nsweeps);
  }
}

}  // namespace
}  // namespace quarn
