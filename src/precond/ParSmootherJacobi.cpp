// Jacobi and Lp-scaled Jacobi relaxation and their 24 registrations. The
// progress lines carry this file as their source.
#include "precond/ParSmootherJacobi.h"

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "operators/OperatorInstances.h"
#include "utils/FactoryRegisterer.h"
#include "utils/JsonKeys.h"

namespace quarn {

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParSmootherJacobi_T<T, GlobalIndex, LocalIndex>::create(const nlohmann::json& params) {
  if (!params.is_object()) return;
  if (params.contains("relax")) relax = params.at("relax").get<double>();
  if (params.contains("nsweeps")) nsweeps = readInt(params, "nsweeps");
  if (params.contains("initial_zero")) initial_zero = params.at("initial_zero").get<bool>();
  if (params.contains("max_iters")) max_iters = readInt(params, "max_iters");
}

template <typename T, typename GlobalIndex, typename LocalIndex>
auto ParSmootherJacobi_T<T, GlobalIndex, LocalIndex>::csrOf(const Operator& A) const -> const Matrix& {
  const auto* csr = dynamic_cast<const Matrix*>(&A);
  if (csr == nullptr) LOG(FATAL) << "ParSOR setup should be a ParCSRMatrix!";
  this->requireSquare(*csr);
  return *csr;
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParSmootherJacobi_T<T, GlobalIndex, LocalIndex>::install(const Matrix& A, const Vector& w) {
  matrix = A;
  weights = w;
  this->recordSetup(A);
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParSmootherJacobi_T<T, GlobalIndex, LocalIndex>::setup(const Operator& A) {
  const Matrix& csr = csrOf(A);
  Vector w = csr.getDiag(0);
  Vector::reciprocal(T(1), w);  // a zero (or missing) diagonal gives weight 1
  install(csr, w);
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParSmootherJacobi_T<T, GlobalIndex, LocalIndex>::sweep(const Vector& b, Vector& x, bool x_zero) {
  const T omega = T(static_cast<Real>(relax));
  if (x_zero) {
    // b - A 0 is b to the bit: the product would only add zeros.
    last_residual = Vector::normL2(b);
    Vector::axypbz(omega, weights, b, T(1), x);
    return;
  }
  last_residual = this->residualNorm(b, x);
  Vector::axypbz(omega, weights, this->work(), T(1), x);
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParSmootherJacobi_T<T, GlobalIndex, LocalIndex>::writeLine(const char* role, int i, Real value) {
  LOG(INFO) << role << i << " " << value;
}

template <typename T, typename GlobalIndex, typename LocalIndex>
bool ParSmootherJacobi_T<T, GlobalIndex, LocalIndex>::beginPrecondition(const Vector& b, Vector& x) {
  // The limit is tested once per call: a call that starts below it runs all
  // its sweeps.
  if (max_iters > 0 && sweep_count >= max_iters) {
    b.deepCopy(x);
    return false;
  }
  if (nsweeps > 0) sweep_count += nsweeps;
  return true;
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParSmootherJacobiLp_T<T, GlobalIndex, LocalIndex>::create(const nlohmann::json& params) {
  Base::create(params);
  if (!params.is_object() || !params.contains("order")) return;
  const double p = params.at("order").get<double>();
  // The row-norm kernel takes p in Real and stops the process unless it is
  // positive; a small double can round to 0 in float.
  if (!(static_cast<Real>(p) > Real(0))) {
    std::ostringstream text;
    text << "\"order\": " << p << " must be a positive number";
    throw std::invalid_argument(text.str());
  }
  order = p;
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParSmootherJacobiLp_T<T, GlobalIndex, LocalIndex>::setup(const Operator& A) {
  const typename Base::Matrix& csr = Base::csrOf(A);
  const Vector d = csr.getDiag(0);
  // v = 1 / n_i^2 with n the row norms (1 where n_i is 0). For complex values
  // the power multiplies (n_i, 0) by itself, so every type gets the square.
  Vector v;
  v.createComplex(csr.rowNorm(static_cast<Real>(order)), typename Vector::PartMatrix());
  Vector::pow(T(2), v);
  Vector::reciprocal(T(1), v);
  Vector w;
  w.create(d.getRowPartitioner(), d.getDevice(), d.getComm());
  w.fill(T(0));
  Vector::axypbz(T(1), d, v, T(0), w);  // w_i = a_ii / n_i^2: 0 without a diagonal entry
  this->install(csr, w);
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, ParSmootherJacobi_T)
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, ParSmootherJacobiLp_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSmootherT, SmootherJacobi, ParSmootherJacobi_T, int64_t, int);
QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSolverT, SolverJacobi, ParSmootherJacobi_T, int64_t, int);
QUARN_REGISTER_COMPONENT_ALL_VALUES(ParPreconditionerT, PrecondJacobi, ParSmootherJacobi_T, int64_t, int);
QUARN_REGISTER_COMPONENT_ALL_VALUES(ParPreconditionerT, PrecondJacobiLp, ParSmootherJacobiLp_T, int64_t, int);
// float's "SolverJacobiLp" is a smoother; the float solver factory has none.
QUARN_REGISTER_COMPONENT(ParSmootherT, SolverJacobiLp, ParSmootherJacobiLp_T, float32, int64_t, int);
QUARN_REGISTER_COMPONENT(ParSolverT, SolverJacobiLp, ParSmootherJacobiLp_T, float64, int64_t, int);
QUARN_REGISTER_COMPONENT(ParSolverT, SolverJacobiLp, ParSmootherJacobiLp_T, complex32, int64_t, int);
QUARN_REGISTER_COMPONENT(ParSolverT, SolverJacobiLp, ParSmootherJacobiLp_T, complex64, int64_t, int);
QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSmootherT, SmootherJacobiLp, ParSmootherJacobiLp_T, int64_t, int);

}  // namespace quarn
