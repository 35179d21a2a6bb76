// The preconditioner list and its four registrations.
#include "precond/ParPrecondList.h"

#include "operators/OperatorInstances.h"
#include "precond/ListMembers.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParPrecondList_T<T, GlobalIndex, LocalIndex>::create(const nlohmann::json& params) {
  members = createListMembers<Member>(params, "PrecondList");
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParPrecondList_T<T, GlobalIndex, LocalIndex>::setup(const Operator& A) {
  setupListMembers(members, A, state_);
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void ParPrecondList_T<T, GlobalIndex, LocalIndex>::precondition(const Vector& b, Vector& x) {
  state_.require(b);
  for (const auto& member : members) member->precondition(b, x);
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, ParPrecondList_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParPreconditionerT, PrecondList, ParPrecondList_T, int64_t, int);

}  // namespace quarn
