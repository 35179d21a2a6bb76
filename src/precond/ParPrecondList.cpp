// The preconditioner list and its four registrations.
#include "precond/ParPrecondList.h"

#include "operators/OperatorInstances.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParPrecondList_T<T, GlobalIndex, LocalIndex>::precondition(const Vector& b, Vector& x) {
  // requireSetup checks b against the recorded setup before x is touched, so a call that throws
  // leaves x as it was.
  this->requireSetup(b);
  // With no members the list acts as the identity: x gets a copy of b.
  if (this->members.empty()) b.deepCopy(x);
  // Members share the same b and x, so each one starts from the x the previous member left.
  for (const auto& member : this->members) member->precondition(b, x);
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, ParPrecondList_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParPreconditionerT, PrecondList, ParPrecondList_T, int64_t, int);

}  // namespace quarn
