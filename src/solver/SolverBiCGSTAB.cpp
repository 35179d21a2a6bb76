#include "solver/SolverBiCGSTAB.h"

#include <cstdio>

#include "operators/OperatorInstances.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void SolverBiCGSTAB_T<Value, GlobalIndex, LocalIndex>::solve(Preconditioner& P, Operator& A, const Vector& b,
                                                             Vector& x, int& iters, double& relres) {
  typename Krylov::SolveState f;
  if (this->zeroRightHandSide(b, x, f, iters, relres)) return;
  Vector r = Krylov::workVector(A);
  if (!this->startSolve(P, A, b, x, r, "======================== BiCGstab =====================", f, iters,
                        relres)) {
    return;
  }
  Vector w = Krylov::workVector(A);
  Vector rHat = Krylov::workVector(A);
  Vector p = Krylov::workVector(A);
  Vector pHat = Krylov::workVector(A);
  Vector s = Krylov::workVector(A);
  Vector sHat = Krylov::workVector(A);
  Vector v = Krylov::workVector(A);
  Vector t = Krylov::workVector(A);

  sHat.fill(Value(0));
  pHat.fill(Value(0));
  Value rhoOld(0), alpha(0), omega(0);
  Real res = f.r0;
  // ||b - A x|| of the current x where measured (r0, and at a convergence
  // claim of the recurrence), negative where not.
  Real trueRes = f.r0;
  // The first iteration, and the first after a restart from the true
  // residual, takes the shadow residual and the direction from r.
  bool restart = true;
  int k = 0;
  // A zero denominator ends the solve before x changes in this iteration.
  auto failed = [this, &f]() {
    if (this->printsMessages()) std::printf("bicgstab: method failed.!\n");
    Krylov::recordStop(Krylov::Stop::kBreakdown, true, f);
  };
  while (this->continues(k, res, f)) {
    ++k;
    if (restart) r.deepCopy(rHat);
    const Value rho = Vector::dot(rHat, r);
    if (isZero(rho)) {
      failed();
      break;
    }
    if (restart) {
      r.deepCopy(p);
      restart = false;
    } else {
      if (isZero(omega)) {  // would divide beta
        failed();
        break;
      }
      const Value beta = (alpha * rho) / (rhoOld * omega);
      // p = r + beta (p - omega v)
      Vector::axpbypcz(Value(1), r, -beta * omega, v, beta, p);
    }
    P.precondition(p, pHat);
    A.aAxpby(Value(1), pHat, Value(0), v, nullptr);
    const Value rHatV = Vector::dot(rHat, v);
    if (isZero(rHatV)) {
      failed();
      break;
    }
    alpha = rho / rHatV;
    Vector::axpbypcz(Value(1), r, -alpha, v, Value(0), s);
    const Real snorm = Vector::normL2(s);
    // s vanishes next to the residual the iteration started from (compared in
    // double: in float only an s of 0): the half step solves the system. The
    // test is relative, so a b of small norm is not taken for a solved one.
    if (static_cast<double>(snorm) <= 1e-60 * static_cast<double>(f.r0)) {
      if (this->printsMessages()) {
        std::printf("bicgstab: ||s|| is too small: %e, terminated.\n", f.shown(snorm));
      }
      Vector::axpby(alpha, pHat, Value(1), x);
      trueRes = this->measure(A, b, x, r, k, f);
      break;
    }
    P.precondition(s, sHat);
    A.aAxpby(Value(1), sHat, Value(0), t, nullptr);
    const Value tt = Vector::dot(t, t);
    if (isZero(tt)) {
      failed();
      break;
    }
    omega = Vector::dot(t, s) / tt;
    Vector::axpby(omega, sHat, alpha, pHat);
    Vector::axpby(Value(1), pHat, Value(1), x);
    trueRes = -1;
    Vector::axpbypcz(Value(1), s, -omega, t, Value(0), r);
    res = Vector::normL2(r);
    this->keepEstimate(k, x, res, f);
    this->printRow(k, res, f);
    this->logStatus(k, res, f);
    rhoOld = rho;
    if (f.tol >= res) {
      if (this->confirm(A, b, x, r, k, res, trueRes, f) != Krylov::Claim::kGoesOn) break;
      restart = true;
    }
  }
  this->closeReport(A, b, x, w, k, trueRes, f, iters, relres);
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, SolverBiCGSTAB_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSolverT, SolverBiCGSTAB, SolverBiCGSTAB_T, int64_t, int32_t);

}  // namespace quarn
