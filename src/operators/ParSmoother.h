// A smoother: improves an approximate solution of A x = b.
#pragma once

#include "operators/OperatorInstances.h"
#include "operators/ParMatrixFree.h"
#include "operators/ParOperator.h"
#include "utils/FactoryFwd.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParSmootherT : public ParOperator {
 public:
  using Operator = ParMatrixFreeT<Value, GlobalIndex, LocalIndex>;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;

  // The registry of smoothers of this instance ("smoother_type").
  static Factory<ParSmootherT>& getFactory();

  virtual ~ParSmootherT() = default;

  // Prepares the smoother for A. Precondition: A outlives the uses below.
  virtual void setup(const Operator& A) = 0;
  // Moves x, the current approximation, towards the solution of A x = b.
  // Precondition: setup was called; b and x fit A.
  virtual void smooth(const Vector& b, Vector& x) = 0;
};

QUARN_FACTORY_ACCESSOR(ParSmootherT, "smoother_type")

QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, ParSmootherT)

}  // namespace quarn
