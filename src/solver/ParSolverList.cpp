// The solver list and its four registrations.
#include "solver/ParSolverList.h"

#include "operators/OperatorInstances.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {

namespace {

// res / ref, where a zero residual is exact whatever ref is: b = 0 solved by
// x = 0 gives 0, not 0 / 0.
template <typename Real>
Real ratio(Real res, Real ref) {
  return res == Real(0) ? Real(0) : res / ref;
}

}  // namespace

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParSolverList_T<T, GlobalIndex, LocalIndex>::create(const nlohmann::json& params) {
  Member::create(params, "SolverList");
  this->createMembers(params);
  // The role is passed on only after createMembers, so every member just made takes the list's own
  // role.
  runInComponent(this->runsInComponent());
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParSolverList_T<T, GlobalIndex, LocalIndex>::runInComponent(bool on) {
  Member::runInComponent(on);
  // Each member gets the same flag, so a nested list passes it on again through this override.
  for (auto& member : this->members) member->runInComponent(on);
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParSolverList_T<T, GlobalIndex, LocalIndex>::solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x,
                                                        int& iters, double& relres) {
  this->requireSetup(b);
  if (this->solvedEmpty(b, iters, relres)) return;
  const Real bnorm = Vector::normL2(b);
  // r0 is the residual of the caller's x; the log reports each member's reduction against it.
  const Real r0 = Vector::residual(A, x, b, work_);
  this->beginSolve();
  // Set before the loop so that an empty member list reports the relative residual of the given x.
  Real res_b = ratio(r0, bnorm);
  for (std::size_t i = 0; i < this->members.size(); ++i) {
    this->members[i]->solve(P, A, b, x, iters, relres);
    const Real res = Vector::residual(A, x, b, work_);
    // For example, with bnorm 2 and res 0.001, res_b is 0.0005, which stops the loop when rtol is
    // 1e-3.
    res_b = ratio(res, bnorm);
    this->logSolverStatus(static_cast<int>(i), res, ratio(res, r0), res_b);
    if (static_cast<double>(res_b) < this->rtol) break;  // strict, and never true for NaN
  }
  // Whatever counts the members wrote into iters and relres are replaced here.
  iters = 0;
  relres = static_cast<double>(res_b);
  this->finishSolve(this->max_its, 0, relres);
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, ParSolverList_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSolverT, SolverList, ParSolverList_T, int64_t, int);

}  // namespace quarn
