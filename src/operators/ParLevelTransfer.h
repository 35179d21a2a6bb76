// A level transfer: builds the prolongation and restriction between one
// multigrid level and the next coarser one.
#pragma once

#include "operators/OperatorInstances.h"
#include "operators/ParOperator.h"
#include "utils/FactoryFwd.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParLevelTransferT : public ParOperator {
 public:
  using Matrix = ParCSRMatrixT<Value, GlobalIndex, LocalIndex>;

  // The registry of level transfers of this instance ("level_transfer_type").
  static Factory<ParLevelTransferT>& getFactory();

  virtual ~ParLevelTransferT() = default;

  // Builds the prolongation P and the restriction R for the level matrix A.
  // Precondition: setLevelId was called for this level.
  virtual void transfer_operators(const Matrix& A, Matrix& P, Matrix& R) = 0;

  // Precondition: none; id is only stored.
  void setLevelId(int id) { level_id = id; }

 protected:
  int level_id = 0;  // the multigrid level the transfer is built for
};

QUARN_FACTORY_ACCESSOR(ParLevelTransferT, "level_transfer_type")

QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, ParLevelTransferT)

}  // namespace quarn
