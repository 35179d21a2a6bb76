#include "solver/SolverPCG.h"

#include <cstdio>

#include "operators/OperatorInstances.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {

namespace {
// The warning names this file and the step that broke down: 93 for a zero
// previous (r, z), 106 for a zero (p, Ap).
constexpr const char* kSource = "src/solver/SolverPCG";
constexpr int kZeroRho = 93;
constexpr int kZeroCurvature = 106;
}  // namespace

template <typename Value, typename GlobalIndex, typename LocalIndex>
void SolverPCG_T<Value, GlobalIndex, LocalIndex>::solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x,
                                                        int& iters, double& relres) {
  typename Krylov::SolveState f;
  if (this->zeroRightHandSide(b, x, f, iters, relres)) return;
  Vector r = Krylov::workVector(A);
  if (!this->startSolve(P, A, b, x, r, "======================== PCG =====================", f, iters, relres)) {
    return;
  }
  Vector z = Krylov::workVector(A);
  Vector p = Krylov::workVector(A);
  Vector q = Krylov::workVector(A);
  Vector w = Krylov::workVector(A);

  // A preconditioner that reads its output's contents gets zero the first time.
  z.fill(Value(0));
  Real res = f.r0;
  // ||b - A x|| of the current x where measured (r0, and at a convergence
  // claim of the recurrence), negative where not.
  Real trueRes = f.r0;
  // The first iteration, and the first after a restart from the true
  // residual, takes p = z.
  bool restart = true;
  Value rho(0), rhoOld(0);
  int k = 0;
  while (this->continues(k, res, f)) {
    P.precondition(r, z);
    rho = Vector::dot(r, z);
    if (restart) {
      z.deepCopy(p);
      restart = false;
    } else {
      if (isZero(rhoOld)) {
        if (this->printsMessages()) std::printf("%s:%d, Warning! the matrix may not be SPD.\n", kSource, kZeroRho);
        ++k;
        Krylov::recordStop(Krylov::Stop::kBreakdown, true, f);
        break;
      }
      Vector::axpby(Value(1), z, rho / rhoOld, p);
    }
    rhoOld = rho;
    A.aAxpby(Value(1), p, Value(0), q, nullptr);
    const Value pq = Vector::dot(p, q);
    if (isZero(pq)) {
      if (this->printsMessages()) {
        std::printf("%s:%d, Warning! the matrix may not be SPD.\n", kSource, kZeroCurvature);
      }
      ++k;
      Krylov::recordStop(Krylov::Stop::kBreakdown, true, f);
      break;
    }
    const Value alpha = rhoOld / pq;
    Vector::axpby(alpha, p, Value(1), x);
    Vector::axpby(-alpha, q, Value(1), r);
    trueRes = -1;
    res = Vector::normL2(r);
    ++k;
    this->keepEstimate(k, x, res, f);
    this->logStatus(k, res, f);
    this->printRow(k, res, f);
    if (res <= f.tol) {
      if (this->confirm(A, b, x, r, k, res, trueRes, f) != Krylov::Claim::kGoesOn) break;
      restart = true;
    }
  }
  this->closeReport(A, b, x, w, k, trueRes, f, iters, relres);
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, SolverPCG_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSolverT, SolverPCG, SolverPCG_T, int64_t, int32_t);

}  // namespace quarn
