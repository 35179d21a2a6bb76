// The identity operator and its twelve registrations, in registration order.
#include "operators/ParOperatorIdentity.h"

#include "mat/ParMatrix.h"
#include "operators/OperatorInstances.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParOperatorIdentityT<Value, GlobalIndex, LocalIndex>::aAxpby(Value alpha, const Vector& x, Value beta,
                                                                  Vector& y, AsyncMatVecObject*) {
  // With beta 0, y is never read: deepCopy recreates it like x, so a y of another shape or holding
  // NaN still works, since 0 times NaN would stay NaN. matVec's alpha of 1 also skips the scaling.
  if (beta == Value(0)) {
    x.deepCopy(y);  // matVec's exact copy
    if (!(alpha == Value(1))) Vector::scale(alpha, y);
    return;
  }
  // Any other beta goes to the shared kernel, which reads y.
  Vector::axpby(alpha, x, beta, y);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParOperatorIdentityT<Value, GlobalIndex, LocalIndex>::precondition(const Vector& b, Vector& x) {
  b.deepCopy(x);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParOperatorIdentityT<Value, GlobalIndex, LocalIndex>::solve(Preconditioner& P, Operator&, const Vector& b,
                                                                 Vector& x, int&, double&) {
  // Applies P once; iter and relres keep what the caller passed.
  P.precondition(b, x);
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, ParOperatorIdentityT)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParPreconditionerT, PrecondIdentity, ParOperatorIdentityT, int64_t, int);
QUARN_REGISTER_COMPONENT_ALL_VALUES(ParMatrixFreeT, Identity, ParOperatorIdentityT, int64_t, int);
QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSolverT, SolverPreOnly, ParOperatorIdentityT, int64_t, int);

}  // namespace quarn
