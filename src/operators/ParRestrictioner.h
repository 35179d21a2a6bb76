// Moves vectors from a multigrid level to the next coarser one.
#pragma once

#include "operators/OperatorInstances.h"
#include "operators/ParOperator.h"
#include "utils/FactoryFwd.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParRestrictionerT : public ParOperator {
 public:
  using Matrix = ParCSRMatrixT<Value, GlobalIndex, LocalIndex>;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;

  // The registry of this instance ("restrictioner_type").
  static Factory<ParRestrictionerT>& getFactory();

  virtual ~ParRestrictionerT() = default;

  // Prepares the restriction for the level matrix A.
  virtual void setup(const Matrix& A) = 0;
  // coarse = the restriction of fine. Precondition: setup was called.
  virtual void restriction(const Vector& fine, Vector& coarse) = 0;
};

QUARN_FACTORY_ACCESSOR(ParRestrictionerT, "restrictioner_type")

QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, ParRestrictionerT)

}  // namespace quarn
