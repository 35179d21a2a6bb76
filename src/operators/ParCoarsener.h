// Builds the matrix of the next coarser multigrid level.
#pragma once

#include "operators/OperatorInstances.h"
#include "operators/ParOperator.h"
#include "utils/FactoryFwd.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParCoarsenerT : public ParOperator {
 public:
  using Matrix = ParCSRMatrixT<Value, GlobalIndex, LocalIndex>;

  // The registry of this instance ("coarsener_type").
  static Factory<ParCoarsenerT>& getFactory();

  virtual ~ParCoarsenerT() = default;

  // Ac = the coarse-level matrix of A.
  virtual void coarsen(const Matrix& A, Matrix& Ac) = 0;
};

QUARN_FACTORY_ACCESSOR(ParCoarsenerT, "coarsener_type")

QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, ParCoarsenerT)

}  // namespace quarn
