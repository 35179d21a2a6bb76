// Builds the interpolation from a coarse multigrid level to a fine one.
#pragma once

#include "operators/OperatorInstances.h"
#include "operators/ParOperator.h"
#include "utils/FactoryFwd.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParInterpolatorT : public ParOperator {
 public:
  using Matrix = ParCSRMatrixT<Value, GlobalIndex, LocalIndex>;

  // The registry of this instance ("interpolator_type").
  static Factory<ParInterpolatorT>& getFactory();

  virtual ~ParInterpolatorT() = default;

  // P = the interpolation from the coarse unknowns of A to all of them.
  virtual void interpolate(const Matrix& A, Matrix& P) = 0;
};

QUARN_FACTORY_ACCESSOR(ParInterpolatorT, "interpolator_type")

QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, ParInterpolatorT)

}  // namespace quarn
