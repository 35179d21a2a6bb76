// An operator known only by its action on vectors: what a solver needs of its
// system matrix.
#pragma once

#include <future>

#include "operators/OperatorInstances.h"
#include "operators/ParOperator.h"
#include "utils/Device.h"
#include "utils/FactoryFwd.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParMatrixFreeT : public ParOperator {
 public:
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;

  // Handle of a product that completes later: a one-shot result channel that a
  // producer fulfils once through `promise`. The library never makes one; every
  // product is complete when aAxpby returns.
  struct AsyncMatVecObject {
    std::promise<int> promise;

    // Blocks until the producer stored a result, and returns it (or raises the
    // stored error). Precondition: called at most once per handle; a second call
    // raises std::future_error (future_already_retrieved).
    int wait() { return promise.get_future().get(); }
  };

  // The registry of matrix-free operators of this instance ("matrix_type").
  static Factory<ParMatrixFreeT>& getFactory();

  virtual ~ParMatrixFreeT() = default;

  virtual int getComm() const = 0;        // communicator handle
  virtual Device getDevice() const = 0;   // where the operator's data lives
  virtual GlobalIndex getRows() const = 0;
  virtual GlobalIndex getCols() const = 0;
  // y = alpha A x + beta y. Precondition: the shapes of x and y fit A; async is
  // null or a handle the implementation may ignore.
  virtual void aAxpby(Value alpha, const Vector& x, Value beta, Vector& y, AsyncMatVecObject* async) = 0;

  // y = A x, through the implementation's aAxpby (async passed on unchanged).
  // Precondition: as aAxpby.
  virtual void matVec(const Vector& x, Vector& y, AsyncMatVecObject* async) {
    // Value{1} and Value{} are 1 and 0 for numbers and 1 + 0i and 0 + 0i for
    // complex values.
    aAxpby(Value{1}, x, Value{}, y, async);
  }
};

QUARN_FACTORY_ACCESSOR(ParMatrixFreeT, "matrix_type")

QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, ParMatrixFreeT)

}  // namespace quarn
