// The process-local dense matrix: a handle on a shared record whose element
// buffer lives on one device. Copying a handle shares the matrix; create gives
// the handle a new record and leaves other handles with the old one.
#pragma once

#include <glog/logging.h>

#include <cstddef>
#include <memory>

#include "kernels/BlasOps.h"
#include "mat/MatrixLayout.h"
#include "utils/Device.h"

namespace quarn {

template <class Value, class Index, class Layout = MatrixLayoutRowMajor>
class MatrixT {
 public:
  // The shared record. It owns its buffer (capacity elements on device), which
  // is never replaced or shrunk while the record lives.
  struct MatrixImpl {
    Index rows = 0;
    Index cols = 0;
    Value* data = nullptr;  // null when no buffer was ever allocated
    Index capacity = 0;
    Device device{0, 0};

    MatrixImpl() = default;
    MatrixImpl(const MatrixImpl&) = delete;
    MatrixImpl& operator=(const MatrixImpl&) = delete;
    ~MatrixImpl() {
      if (data != nullptr) device.rawFree(data);
    }
  };

  // An empty 0 x 0 matrix on the host.
  MatrixT() : impl_(std::make_shared<MatrixImpl>()) {}

  Index getRows() const { return impl_->rows; }
  Index getCols() const { return impl_->cols; }
  Index getSize() const { return impl_->rows * impl_->cols; }
  Device getDevice() const { return impl_->device; }
  Value* getData() const { return impl_->data; }

  // A new record of rows x cols uninitialised elements on device. rows, cols >= 0.
  void create(Index rows, Index cols, const Device& device) {
    CHECK(rows>=0 && cols>=0);
    auto impl = std::make_shared<MatrixImpl>();
    impl->rows = rows;
    impl->cols = cols;
    impl->device = device;
    const Index n = rows * cols;
    if (n != 0) impl->data = static_cast<Value*>(device.rawMalloc(static_cast<std::size_t>(n) * sizeof(Value)));
    impl->capacity = n;
    impl_ = std::move(impl);
  }

  // Reshapes in place (seen by every handle, values kept) when the buffer is on
  // device and large enough; otherwise does what create does.
  void resize(Index rows, Index cols, const Device& device) {
    if (rows * cols <= impl_->capacity && device == impl_->device) {
      impl_->rows = rows;
      impl_->cols = cols;
      return;
    }
    create(rows, cols, device);
  }

  // out receives this matrix on device: shared when device is this matrix's own,
  // otherwise a copy in out's (reused or new) buffer.
  void toDevice(const Device& device, MatrixT& out) const {
    if (device == impl_->device) {
      out = *this;
      return;
    }
    const auto self = impl_;  // out may be a handle of this very record
    out.resize(self->rows, self->cols, device);
    self->device.rawCopyTo(bytes(), self->data, device, out.getData());
  }

  MatrixT toDevice(const Device& device) const {
    MatrixT result;
    toDevice(device, result);
    return result;
  }

  // Copies the elements into out on this matrix's device; never shares.
  void deepCopy(MatrixT& out) const {
    const auto self = impl_;
    out.resize(self->rows, self->cols, self->device);
    if (out.getData() != self->data) self->device.rawCopyTo(bytes(), self->data, self->device, out.getData());
  }

  // Sets every element to v on the matrix's device.
  void fill(const Value& v) { BlasOps<Value, Index>::fill(impl_->device, getSize(), v, impl_->data); }

 private:
  std::size_t bytes() const { return static_cast<std::size_t>(getSize()) * sizeof(Value); }

  std::shared_ptr<MatrixImpl> impl_;
};

}  // namespace quarn
