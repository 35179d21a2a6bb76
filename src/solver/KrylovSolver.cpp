// The Krylov solver frame, compiled once for the four value types.
#include "solver/KrylovSolver.h"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "operators/OperatorInstances.h"
#include "utils/JsonKeys.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
int KrylovSolverT<Value, GlobalIndex, LocalIndex>::createFrame(const nlohmann::json& params,
                                                              const std::string& displayName) {
  Base::create(params, displayName);
  if (!params.is_object()) return 0;
  if (params.contains("max_its")) max_its = readInt(params, "max_its");
  if (params.contains("rtol")) rtol = params.at("rtol").get<double>();
  if (params.contains("btol")) btol = params.at("btol").get<double>();
  if (params.contains("atol")) atol = params.at("atol").get<double>();
  readKeysBeforeVerb(params);
  if (params.contains("verb")) verb = readInt(params, "verb");
  return 0;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool KrylovSolverT<Value, GlobalIndex, LocalIndex>::zeroRightHandSide(const Vector& b, Vector& x, SolveState& f,
                                                                     int& iters, double& relres) {
  this->nprocs = 1;
  this->myrank = 0;
  f.bnorm = Vector::normL2(b);
  if (!(f.bnorm == Real(0))) return false;  // a NaN norm counts as non-zero
  x.fill(Value(0));
  iters = 0;
  relres = 0;
  return true;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
ParMatrixT<Value, GlobalIndex, LocalIndex> KrylovSolverT<Value, GlobalIndex, LocalIndex>::workVector(
    const Operator& A) {
  return Vector(A.getRows(), A.getDevice(), A.getComm());
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
std::vector<ParMatrixT<Value, GlobalIndex, LocalIndex>> KrylovSolverT<Value, GlobalIndex, LocalIndex>::workVectors(
    const Operator& A, std::int64_t count) {
  std::vector<Vector> vectors;
  vectors.reserve(static_cast<std::size_t>(count));
  for (std::int64_t k = 0; k < count; ++k) vectors.push_back(workVector(A));
  return vectors;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
RealType<Value> KrylovSolverT<Value, GlobalIndex, LocalIndex>::initialResidual(Operator& A, const Vector& b,
                                                                             const Vector& x, Vector& r,
                                                                             Vector& w) {
  if (Vector::normL1(x) == Real(0)) {
    b.deepCopy(r);
  } else {
    A.aAxpby(Value(1), x, Value(0), w, nullptr);
    w.deepCopy(r);
    Vector::axpby(Value(1), b, Value(-1), r);
  }
  return Vector::normL2(r);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
RealType<Value> KrylovSolverT<Value, GlobalIndex, LocalIndex>::tolerance(Real bnorm, Real r0) const {
  const double tol = std::max(atol, std::max(btol * static_cast<double>(bnorm), rtol * static_cast<double>(r0)));
  return static_cast<Real>(tol);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::openReport(const char* banner, const SolveState& f) {
  this->beginSolve();
  this->logSolverStatus(0, f.r0, f.r0 / f.r0, f.r0 / f.bnorm);
  if (verb > 0 && this->myrank == 0) {
    std::printf("%s\n", banner);
    std::printf("Tolerances: atol=%lg, rtol=%lg, btol=%lg\n", atol, rtol, btol);
    std::printf("Iters   Resid. norm    Resid./resid0  Resid./rhs\n");
    std::printf("-----   ------------   -------------  ------------\n");
    std::printf("%5d   %12le   %12le   %12le\n", 0, static_cast<double>(f.r0), static_cast<double>(f.r0 / f.r0),
                static_cast<double>(f.r0 / f.bnorm));
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::printRow(int k, Real res, const SolveState& f) const {
  if (verb > 0 && this->myrank == 0) {
    std::printf("%5d   %12e   %12e   %12e\n", k, static_cast<double>(res), static_cast<double>(res / f.r0),
                static_cast<double>(res / f.bnorm));
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::closeReport(int k, Real res, const SolveState& f, int& iters,
                                                               double& relres) {
  iters = k;
  relres = static_cast<double>(res / f.bnorm);
  this->finishSolve(max_its, iters, relres);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::closeReport(Operator& A, const Vector& b, const Vector& x,
                                                               Vector& work, int k, Real res, Real trueRes,
                                                               const SolveState& f, int& iters, double& relres) {
  if (trueRes < 0) trueRes = std::isfinite(static_cast<double>(res)) ? trueResidual(A, b, x, work) : res;
  iters = k;
  relres = reportedRelres(res, trueRes, f);
  this->finishSolve(max_its, iters, relres);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
RealType<Value> KrylovSolverT<Value, GlobalIndex, LocalIndex>::trueResidual(Operator& A, const Vector& b,
                                                                          const Vector& x, Vector& r) {
  b.deepCopy(r);
  A.aAxpby(Value(-1), x, Value(1), r, nullptr);
  return Vector::normL2(r);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool KrylovSolverT<Value, GlobalIndex, LocalIndex>::claimHolds(Operator& A, const Vector& b, const Vector& x,
                                                              Vector& r, int k, Real& res, Real& trueRes,
                                                              const SolveState& f, bool& warned) const {
  trueRes = trueResidual(A, b, x, r);
  if (trueRes <= f.tol) return true;
  if (!warned) {
    LOG(INFO) << this->name << " iteration " << k << " estimates the residual " << res << ", within the tolerance "
              << f.tol << ", but ||b - A x|| is " << trueRes << "; the solve goes on from the true residual";
    warned = true;
  }
  res = trueRes;
  return false;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
double KrylovSolverT<Value, GlobalIndex, LocalIndex>::reportedRelres(Real res, Real trueRes,
                                                                     const SolveState& f) const {
  const double estimate = static_cast<double>(res / f.bnorm);
  const double truth = static_cast<double>(trueRes / f.bnorm);
  if (std::isnan(truth)) return truth;
  const double aimed = std::max(rtol, static_cast<double>(f.tol / f.bnorm));
  return truth > aimed && truth > 10 * estimate ? truth : estimate;
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, KrylovSolverT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
