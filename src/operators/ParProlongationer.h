// Moves vectors from a multigrid level to the next finer one.
#pragma once

#include "operators/OperatorInstances.h"
#include "operators/ParOperator.h"
#include "utils/FactoryFwd.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParProlongationerT : public ParOperator {
 public:
  using Matrix = ParCSRMatrixT<Value, GlobalIndex, LocalIndex>;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;

  // The registry of this instance ("prolongationer_type").
  static Factory<ParProlongationerT>& getFactory();

  virtual ~ParProlongationerT() = default;

  // Prepares the prolongation for the level matrix A.
  virtual void setup(const Matrix& A) = 0;
  // fine = the prolongation of coarse. Precondition: setup was called.
  virtual void prolongation(const Vector& coarse, Vector& fine) = 0;
};

QUARN_FACTORY_ACCESSOR(ParProlongationerT, "prolongationer_type")

QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, ParProlongationerT)

}  // namespace quarn
