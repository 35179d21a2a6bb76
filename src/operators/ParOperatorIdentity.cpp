// The identity operator and its twelve registrations, in registration order.
#include "operators/ParOperatorIdentity.h"

#include "mat/ParMatrix.h"
#include "operators/OperatorInstances.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParOperatorIdentityT<Value, GlobalIndex, LocalIndex>::aAxpby(Value alpha, const Vector& x, Value beta,
                                                                  Vector& y, AsyncMatVecObject*) {
  if (beta == Value(0)) {
    x.deepCopy(y);  // matVec's exact copy
    if (!(alpha == Value(1))) Vector::scale(alpha, y);
    return;
  }
  Vector::axpby(alpha, x, beta, y);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParOperatorIdentityT<Value, GlobalIndex, LocalIndex>::precondition(const Vector& b, Vector& x) {
  b.deepCopy(x);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParOperatorIdentityT<Value, GlobalIndex, LocalIndex>::solve(Preconditioner& P, Operator&, const Vector& b,
                                                                 Vector& x, int&, double&) {
  P.precondition(b, x);
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, ParOperatorIdentityT)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT(ParPreconditionerT, PrecondIdentity, ParOperatorIdentityT, float32, int64_t, int);
QUARN_REGISTER_COMPONENT(ParPreconditionerT, PrecondIdentity, ParOperatorIdentityT, float64, int64_t, int);
QUARN_REGISTER_COMPONENT(ParPreconditionerT, PrecondIdentity, ParOperatorIdentityT, complex32, int64_t, int);
QUARN_REGISTER_COMPONENT(ParPreconditionerT, PrecondIdentity, ParOperatorIdentityT, complex64, int64_t, int);
QUARN_REGISTER_COMPONENT(ParMatrixFreeT, Identity, ParOperatorIdentityT, float32, int64_t, int);
QUARN_REGISTER_COMPONENT(ParMatrixFreeT, Identity, ParOperatorIdentityT, float64, int64_t, int);
QUARN_REGISTER_COMPONENT(ParMatrixFreeT, Identity, ParOperatorIdentityT, complex32, int64_t, int);
QUARN_REGISTER_COMPONENT(ParMatrixFreeT, Identity, ParOperatorIdentityT, complex64, int64_t, int);
QUARN_REGISTER_COMPONENT(ParSolverT, SolverPreOnly, ParOperatorIdentityT, float32, int64_t, int);
QUARN_REGISTER_COMPONENT(ParSolverT, SolverPreOnly, ParOperatorIdentityT, float64, int64_t, int);
QUARN_REGISTER_COMPONENT(ParSolverT, SolverPreOnly, ParOperatorIdentityT, complex32, int64_t, int);
QUARN_REGISTER_COMPONENT(ParSolverT, SolverPreOnly, ParOperatorIdentityT, complex64, int64_t, int);

}  // namespace quarn
