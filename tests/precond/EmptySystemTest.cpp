// The empty system, a 0 x 0 matrix and b of 0 x 1, given to every registered
// solver and preconditioner on each device: each solves it with x of 0 x 1 on
// that device, a solver reporting relres 0 and iters 0 (as reportFor tells).
// A and b reach the device by transfer, as a caller's do, while each component
// makes its own vectors there.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "AMGTesting.h"
#include "common/DeviceFixture.h"

namespace quarn {
namespace {

using namespace test;

const char* const kTransfers[] = {"LevelTransferRugeStubenAMGCL", "LevelTransferRugeStubenSeq",
                                  "LevelTransferSmoothAggregation", "LevelTransferSmoothAggregationAMGCL",
                                  "LevelTransferSmoothAggregationSeq"};

template <class Base>
std::vector<std::string> registeredNames() {
  const auto& factory = Base::getFactory();
  std::shared_lock<std::shared_mutex> lock(factory.mutex);
  std::vector<std::string> names;
  for (const auto& entry : factory.creators) names.push_back(entry.first);
  return names;
}

// One row of the table: a component by name with the parameters it needs.
struct Case {
  std::string label;
  std::string name;
  json params;
};

// Every registered name of Base, with its defaults unless it needs more: the
// multigrid (prefix + "AMG") once per level transfer, the list (prefix +
// "List") holding listMember.
template <class Base>
std::vector<Case> casesOf(const std::string& prefix, const char* listMember) {
  std::vector<Case> cases;
  for (const std::string& name : registeredNames<Base>()) {
    if (name == prefix + "AMG") {
      for (const char* transfer : kTransfers) {
        cases.push_back({name + " with " + transfer, name, amgParams(json(), transfer)});
      }
    } else if (name == prefix + "List") {
      cases.push_back({name, name, json::array({entry<Base>(listMember)})});
    } else {
      cases.push_back({name, name, json()});
    }
  }
  return cases;
}

// The iters and relres a solver reports for the empty system, when called
// with both at -1: 0 and 0, but "SolverGauss" counts its one direct solve and
// "SolverPreOnly" leaves both as they were.
std::pair<int, double> reportFor(const std::string& name) {
  if (name == "SolverGauss") return {1, 0.0};
  if (name == "SolverPreOnly") return {-1, -1.0};
  return {0, 0.0};
}

class EmptySystem : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (IsSkipped()) return;
    Csr<double> hostA;
    hostA.create(0, 0, Device(0, 0), kWorld);
    A_ = hostA.toDevice(device());
    b_ = Vec<double>(0, 1, Device(0, 0), kWorld).toDevice(device());
  }

  // x is the solution of the empty system on the matrix's device.
  void expectEmptySolution(const Vec<double>& x) const {
    EXPECT_EQ(x.getRows(), 0);
    EXPECT_EQ(x.getCols(), 1);
    EXPECT_EQ(x.getDevice(), device());
    EXPECT_EQ(x.getLocalMatrix(-1).getDevice(), device());
  }

  Csr<double> A_;
  Vec<double> b_;
};

TEST_P(EmptySystem, EverySolverSolvesIt) {
  for (const Case& c : casesOf<Solver<double>>("Solver", "SolverJacobi")) {
    SCOPED_TRACE(c.label);
    auto s = make<Solver<double>>(c.name, c.params);
    s->setup(A_);
    Vec<double> x = b_.deepCopy();  // the zero initial guess, as the module makes it
    int iters = -1;
    double relres = -1;
    s->solve(A_, b_, x, iters, relres);
    expectEmptySolution(x);
    EXPECT_EQ(std::make_pair(iters, relres), reportFor(c.name));
  }
}

TEST_P(EmptySystem, EveryPreconditionerAppliesToIt) {
  for (const Case& c : casesOf<Precond<double>>("Precond", "PrecondJacobi")) {
    SCOPED_TRACE(c.label);
    auto p = make<Precond<double>>(c.name, c.params);
    p->setup(A_);
    Vec<double> x;  // empty, on the host: precondition gives it b's shape and place
    p->precondition(b_, x);
    expectEmptySolution(x);
  }
}

QUARN_INSTANTIATE_DEVICE_SUITE(EmptySystem);

}  // namespace
}  // namespace quarn
