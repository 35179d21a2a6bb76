// The smoother, preconditioner and solver lists: creation from the JSON array,
// order of creation and application, refused parameters, and the solver
// list's early stop and outputs.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/Factory.h"
#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "operators/ParOperatorIdentity.h"
#include "precond/ParPrecondList.h"
#include "precond/ParSmootherList.h"
#include "precond/PrecondTesting.h"
#include "solver/ParSolverList.h"

namespace quarn {
namespace {

using namespace test;

const json kJacobi = {{"smoother_type", "SmootherJacobi"}, {"SmootherJacobi_params", {{"relax", 0.5}}}};
const json kSOR = {{"smoother_type", "SmootherSOR"}, {"SmootherSOR_params", {{"nsweeps", 1}}}};

json smootherList(const json& members) {
  return {{"smoother_type", "SmootherList"}, {"SmootherList_params", members}};
}

class OperatorList : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(OperatorList);

// x after the smoothers of entries, applied one by one from x = 0.
std::vector<double> smoothedBy(const std::vector<json>& entries, const Csr<double>& A, const Vec<double>& b) {
  auto x = vec<double>({0, 0, 0}, A.getDevice());
  for (const json& e : entries) {
    auto s = Smoother<double>::getFactory().createRequired(e);
    s->setup(A);
    s->smooth(b, x);
  }
  return valuesOf(x);
}

TEST_P(OperatorList, MembersRunInArrayOrder) {
  const Csr<double> A = tridiagonal<Csr<double>>(device());
  const auto b = vec<double>({3, 2, 3}, device());
  const std::vector<double> jacobiFirst = smoothedBy({kJacobi, kSOR}, A, b);
  const std::vector<double> sorFirst = smoothedBy({kSOR, kJacobi}, A, b);
  ASSERT_NE(jacobiFirst, sorFirst);
  EXPECT_EQ(smoothedBy({smootherList({kJacobi, kSOR})}, A, b), jacobiFirst);
  EXPECT_EQ(smoothedBy({smootherList({kSOR, kJacobi})}, A, b), sorFirst);
  // A nested list is one member like any other.
  EXPECT_EQ(smoothedBy({smootherList({smootherList(json::array({kJacobi})), kSOR})}, A, b), jacobiFirst);
  // The preconditioner list hands each member the x the previous one left.
  auto p = make<Precond<double>>(
      "PrecondList", json::array({entry<Precond<double>>("PrecondJacobi", {{"relax", 0.5}}),
                                  entry<Precond<double>>("PrecondSOR", {{"nsweeps", 1}, {"initial_zero", false}})}));
  p->setup(A);
  auto x = vec<double>({9, 9, 9}, device());
  p->precondition(b, x);
  EXPECT_EQ(valuesOf(x), jacobiFirst);
}

TEST(OperatorListCreate, MembersAreCreatedAfterTheList) {
  LogCapture log;
  const auto list = make<Smoother<double>>("SmootherList", {kJacobi, kSOR});
  std::vector<std::string> names;
  for (const auto& line : log.lines()) {
    const auto at = line.text.find("::createInstance: name ");
    if (at == std::string::npos) continue;
    const std::string rest = line.text.substr(at + 23);
    names.push_back(rest.substr(0, rest.find(',')));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SmootherList", "SmootherJacobi", "SmootherSOR"}));
  using List = ParSmootherList_T<double, long, int>;
  EXPECT_EQ(dynamic_cast<const List&>(*list).members.size(), 2u);
}

// null, [] and {} make empty lists: the smoother list smooths nothing (an
// empty x becomes zeros of b's shape), the preconditioner list is the
// identity, and the solver list runs nothing and reports the residual of x.
TEST_P(OperatorList, EmptyLists) {
  Csr<double> A = tridiagonal<Csr<double>>(device());
  const auto b = vec<double>({3, 2, 3}, device());
  for (const json& params : {json(), json::array(), json::object()}) {
    SCOPED_TRACE(params.dump());
    auto s = make<Smoother<double>>("SmootherList", params);
    s->setup(A);
    auto x = vec<double>({1, 2, 3}, device());
    s->smooth(b, x);
    EXPECT_EQ(valuesOf(x), (std::vector<double>{1, 2, 3}));
    Vec<double> empty;
    s->smooth(b, empty);
    EXPECT_EQ(valuesOf(empty), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(empty.getDevice(), device());

    auto p = make<Precond<double>>("PrecondList", params);
    p->setup(A);
    p->precondition(b, x);
    EXPECT_EQ(valuesOf(x), (std::vector<double>{3, 2, 3}));
    Vec<double> z;
    p->precondition(b, z);
    EXPECT_EQ(valuesOf(z), (std::vector<double>{3, 2, 3}));
    EXPECT_EQ(z.getDevice(), device());

    auto solver = make<Solver<double>>("SolverList", params);
    solver->setup(A);
    x = vec<double>({1, 2, 3}, device());
    int iters = 5;
    double relres = -1;
    solver->solve(A, b, x, iters, relres);
    EXPECT_EQ(valuesOf(x), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(iters, 0);
    EXPECT_DOUBLE_EQ(relres, relativeResidual(A, x, b));
  }
}

TEST(OperatorListCreate, RefusedParameters) {
  // Parameters that are neither an array nor empty: the JSON type error 305.
  const auto expect305 = [](auto create, const std::string& type) {
    try {
      create();
      ADD_FAILURE() << "no exception";
    } catch (const json::type_error& e) {
      EXPECT_EQ(e.id, 305);
      EXPECT_NE(std::string(e.what()).find("cannot use operator[] with a numeric argument with " + type),
                std::string::npos)
          << e.what();
    }
  };
  expect305([] { make<Solver<double>>("SolverList", {{"rtol", 1e-3}}); }, "object");
  expect305([] { make<Precond<double>>("PrecondList", "PrecondJacobi"); }, "string");
  expect305([] { make<Smoother<double>>("SmootherList", 3); }, "number");
  // Elements: an unknown name, or an element that is no entry of the factory.
  struct Case {
    json params;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {{kJacobi, {{"smoother_type", "SmootherNone"}}}, {"\"smoother_type\"", "\"SmootherNone\""}},
      {json::array({"SmootherJacobi"}), {"\"SmootherList\"", "element 0", "\"smoother_type\""}},
      {{kJacobi, {{"type", "SmootherJacobi"}}}, {"\"SmootherList\"", "element 1", "\"smoother_type\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    try {
      make<Smoother<double>>("SmootherList", c.params);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      for (const std::string& w : c.words) EXPECT_NE(std::string(e.what()).find(w), std::string::npos) << e.what();
    }
  }
  // A type value that is not a string, or a member's bad key, passes through.
  EXPECT_THROW(make<Smoother<double>>("SmootherList", json::array({{{"smoother_type", 5}}})), json::type_error);
  EXPECT_THROW(
      make<Smoother<double>>("SmootherList", json::array({{{"smoother_type", "SmootherSOR"},
                                                            {"SmootherSOR_params", {{"forward", 1}}}}})),
      json::type_error);
  // float has no smoother list.
  EXPECT_EQ(Smoother<float>::getFactory().createInstance(entry<Smoother<float>>("SmootherList")), nullptr);
}

// An exact first member ends the solver list: x is the solution, not b (which
// "SolverPreOnly" with the identity would make it). The list reports iters 0
// and its own relative residual.
TEST_P(OperatorList, SolverListStopsAfterGauss) {
  Csr<double> A = tridiagonal<Csr<double>>(device());
  const auto b = vec<double>({3, 2, 3}, device());
  auto list = make<Solver<double>>("SolverList", json::array({{{"solver_type", "SolverGauss"}},
                                                                {{"solver_type", "SolverPreOnly"}}}));
  list->setup(A);
  auto x = vec<double>({0, 0, 0}, device());
  int iters = -1;
  double relres = -1;
  list->solve(A, b, x, iters, relres);
  expectValues(x, {1, 1, 1});
  EXPECT_EQ(iters, 0);
  EXPECT_EQ(relres, relativeResidual(A, x, b));
}

// Without Gauss: members run until the residual is small, each on the x the
// previous one left, and the last member's outputs are overwritten.
TEST_P(OperatorList, SolverListRunsUntilSmall) {
  Csr<double> A = tridiagonal<Csr<double>>(device());
  const auto b = vec<double>({3, 2, 3}, device());
  const json sor = {{"solver_type", "SolverSOR"}, {"SolverSOR_params", {{"rtol", 1e-12}}}};
  const json preOnly = {{"solver_type", "SolverPreOnly"}};
  const json nested = {{"solver_type", "SolverList"}, {"SolverList_params", json::array({sor})}};
  struct Case {
    json members;
    std::vector<double> x;
  };
  const Case cases[] = {
      {{preOnly, sor}, {1, 1, 1}},          // b, then SOR to the solution
      {{sor, preOnly}, {1, 1, 1}},          // stops after SOR
      {{nested, preOnly}, {1, 1, 1}},       // a nested list writes 0 and its res_b first
      {{preOnly, preOnly}, {3, 2, 3}},      // never small: x = b
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members.dump());
    auto list = make<Solver<double>>("SolverList", c.members);
    list->setup(A);
    auto x = vec<double>({0, 0, 0}, device());
    int iters = -1;
    double relres = -1;
    list->solve(A, b, x, iters, relres);
    expectValues(x, c.x, 1e-10);
    EXPECT_EQ(iters, 0);
    EXPECT_EQ(relres, relativeResidual(A, x, b));
  }
}

// b = 0: an x that solves it exactly gives relres 0, not 0 / 0; any other x
// an infinite one.
TEST_P(OperatorList, SolverListWithZeroRightHandSide) {
  Csr<double> A = tridiagonal<Csr<double>>(device());
  const auto b = vec<double>({0, 0, 0}, device());
  const json pcg = {{"solver_type", "SolverPCG"}};
  const json gauss = {{"solver_type", "SolverGauss"}};
  struct Case {
    json members;
    std::vector<double> x0;
    double relres;
  };
  const Case cases[] = {
      {json::array({pcg}), {1, 2, 3}, 0},
      {json::array({gauss}), {1, 2, 3}, 0},
      {json::array(), {0, 0, 0}, 0},
      {json::array(), {1, 2, 3}, std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members.dump() + " from x = " + std::to_string(c.x0[0]) + ", ...");
    auto list = make<Solver<double>>("SolverList", c.members);
    list->setup(A);
    auto x = vec<double>(c.x0, device());
    int iters = -1;
    double relres = -1;
    list->solve(A, b, x, iters, relres);
    if (c.relres == 0) expectValues(x, {0, 0, 0});
    EXPECT_EQ(iters, 0);
    EXPECT_EQ(relres, c.relres);
  }
}

}  // namespace
}  // namespace quarn
