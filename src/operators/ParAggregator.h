// Groups the unknowns of a level matrix into aggregates.
#pragma once

#include "operators/OperatorInstances.h"
#include "operators/ParOperator.h"
#include "utils/FactoryFwd.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParAggregatorT : public ParOperator {
 public:
  using Matrix = ParCSRMatrixT<Value, GlobalIndex, LocalIndex>;

  // The registry of this instance ("aggregator_type").
  static Factory<ParAggregatorT>& getFactory();

  virtual ~ParAggregatorT() = default;

  // aggregates = one row per unknown of A, one column per aggregate, with a
  // one where the unknown belongs to the aggregate.
  virtual void aggregate(const Matrix& A, Matrix& aggregates) = 0;
};

QUARN_FACTORY_ACCESSOR(ParAggregatorT, "aggregator_type")

QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, ParAggregatorT)

}  // namespace quarn
