// A preconditioner: an approximation of the inverse of an operator.
#pragma once

#include "operators/OperatorInstances.h"
#include "operators/ParMatrixFree.h"
#include "operators/ParOperator.h"
#include "utils/FactoryFwd.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParPreconditionerT : public ParOperator {
 public:
  using Operator = ParMatrixFreeT<Value, GlobalIndex, LocalIndex>;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;

  // The registry of preconditioners of this instance ("preconditioner_type").
  static Factory<ParPreconditionerT>& getFactory();

  virtual ~ParPreconditionerT() = default;

  // Prepares the preconditioner for A. Precondition: A outlives the uses below.
  virtual void setup(const Operator& A) = 0;
  // x = the approximation of A^-1 applied to b. Precondition: setup was called;
  // b and x fit A. Whether x's previous content is read is the implementation's.
  virtual void precondition(const Vector& b, Vector& x) = 0;
};

QUARN_FACTORY_ACCESSOR(ParPreconditionerT, "preconditioner_type")

QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, ParPreconditionerT)

}  // namespace quarn
