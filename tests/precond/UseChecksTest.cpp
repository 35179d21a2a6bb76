// Use before setup, and a right-hand side of another length or device: every
// relaxation role and every list raises, and x is unchanged.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/TestDevices.h"
#include "operators/ParOperatorIdentity.h"
#include "precond/PrecondTesting.h"

namespace quarn {
namespace {

using namespace test;

// One component in one role: creates it and applies it to (b, x), with or
// without a setup on A first.
struct Use {
  std::string name;
  // component is the class name that each refusal message must contain, and it can differ from the
  // factory name in name.
  std::string component;  // the class named in the messages
  // run is one of the three role functions below.
  void (*run)(const std::string& name, const Csr<double>* A, const Vec<double>& b, Vec<double>& x);
};

template <class Base>
void setupIf(Base& c, const Csr<double>* A) {
  // A null A skips setup, which produces the "used before setup" case.
  if (A != nullptr) c.setup(*A);
}
void smoothUse(const std::string& name, const Csr<double>* A, const Vec<double>& b, Vec<double>& x) {
  // The list components need members, so they get an array with one SOR entry, and every other
  // name gets empty parameters.
  auto s = make<Smoother<double>>(name, name == "SmootherList" ? json::array({entry<Smoother<double>>("SmootherSOR")}) : json());
  setupIf(*s, A);
  s->smooth(b, x);
}
void preconditionUse(const std::string& name, const Csr<double>* A, const Vec<double>& b, Vec<double>& x) {
  auto p = make<Precond<double>>(name, name == "PrecondList" ? json::array({entry<Precond<double>>("PrecondSOR")}) : json());
  setupIf(*p, A);
  p->precondition(b, x);
}
void solveUse(const std::string& name, const Csr<double>* A, const Vec<double>& b, Vec<double>& x) {
  auto s = make<Solver<double>>(name, name == "SolverList" ? json::array({entry<Solver<double>>("SolverSOR")}) : json());
  setupIf(*s, A);
  ParOperatorIdentityT<double, long, int> identity;
  int iters = 0;
  double relres = 0;
  // The identity is passed as both the preconditioner and the operator argument, so the outcome
  // depends on the setup state and on b.
  s->solve(identity, identity, b, x, iters, relres);
}

// The Jacobi, Jacobi-Lp and SOR rows report the same smoother class in all three roles, while each
// list reports its own class.
const Use kUses[] = {
    {"SmootherJacobi", "ParSmootherJacobi", smoothUse},
    {"PrecondJacobi", "ParSmootherJacobi", preconditionUse},
    {"SolverJacobi", "ParSmootherJacobi", solveUse},
    {"SmootherJacobiLp", "ParSmootherJacobiLp", smoothUse},
    {"PrecondJacobiLp", "ParSmootherJacobiLp", preconditionUse},
    {"SolverJacobiLp", "ParSmootherJacobiLp", solveUse},
    {"SmootherSOR", "ParSmootherSOR", smoothUse},
    {"PrecondSOR", "ParSmootherSOR", preconditionUse},
    {"SolverSOR", "ParSmootherSOR", solveUse},
    {"SmootherList", "ParSmootherList", smoothUse},
    {"PrecondList", "ParPrecondList", preconditionUse},
    {"SolverList", "ParSolverList", solveUse},
};

template <class Error>
void expectRefused(const Use& use, const Csr<double>* A, const Vec<double>& b, const std::vector<std::string>& words) {
  // x starts at 7s so that an unchanged x shows the refusal happened before anything was written.
  auto x = vec<double>({7, 7, 7}, Device(0, 0));
  try {
    use.run(use.name, A, b, x);
    ADD_FAILURE() << "no exception";
  } catch (const Error& e) {
    for (const std::string& w : words) EXPECT_NE(std::string(e.what()).find(w), std::string::npos) << e.what();
  }
  // This check runs both after a caught refusal and after ADD_FAILURE.
  EXPECT_EQ(valuesOf(x), (std::vector<double>{7, 7, 7}));
}

TEST(RelaxationUse, RefusedBeforeSetupAndForAnotherB) {
  const Csr<double> A = tridiagonal<Csr<double>>(Device(0, 0));
  const auto b = vec<double>({3, 2, 3}, Device(0, 0));
  const auto shortB = vec<double>({3, 2}, Device(0, 0));
  for (const Use& use : kUses) {
    SCOPED_TRACE(use.name);
    expectRefused<std::runtime_error>(use, nullptr, b, {use.component + " used before setup"});
    // A is 3 x 3, so the two-entry b must be refused with a message that names the component, "2
    // rows" and 3.
    expectRefused<std::invalid_argument>(use, &A, shortB, {use.component, "2 rows", "3"});
    if (haveGpu()) {
      const auto gpuB = vec<double>({3, 2, 3}, parityDevices()[1]);
      // This check runs only when a GPU exists, with b placed on the second parity device, and the
      // message must name both devices.
      expectRefused<std::invalid_argument>(use, &A, gpuB, {use.component, "cuda:0", "cpu:0"});
    }
    // And the same use with a fitting b works.
    auto x = vec<double>({0, 0, 0}, Device(0, 0));
    use.run(use.name, &A, b, x);
    // Because b is nonzero, one application from x = 0 must change x, which shows that the
    // component still works once its inputs fit.
    EXPECT_NE(valuesOf(x), (std::vector<double>{0, 0, 0}));
  }
}

}  // namespace
}  // namespace quarn
