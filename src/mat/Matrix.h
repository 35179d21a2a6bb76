// The process-local dense matrix: a handle on a shared record whose element
// buffer lives on one device. Copying a handle shares the matrix; create gives
// the handle a new record and leaves other handles with the old one.
//
// The storage members below serve every element type, records included. The
// numeric members (declared after them) exist for the six number types with
// Index int only; they are defined in MatrixAlgebra.cpp, MatrixElements.cpp,
// MatrixRows.cpp and MatrixFile.cpp and instantiated there.
#pragma once

#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "kernels/BlasOps.h"
#include "kernels/Complex.h"
#include "kernels/MatrixLayout.h"
#include "mat/Partitioner.h"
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
  // A rows x 1 column of uninitialised ints on device (index lists). rows >= 0.
  template <class V = Value, std::enable_if_t<std::is_same<V, int>::value, int> = 0>
  MatrixT(Index rows, const Device& device) {
    create(rows, 1, device);
  }

  Index getRows() const { return impl_->rows; }
  Index getCols() const { return impl_->cols; }
  Index getSize() const { return impl_->rows * impl_->cols; }
  Device getDevice() const { return impl_->device; }
  Value* getData() const { return impl_->data; }

  // A new record of rows x cols uninitialised elements on device. rows, cols >=
  // 0 and rows x cols within int (element positions are ints everywhere).
  void create(Index rows, Index cols, const Device& device) {
    CHECK(rows>=0 && cols>=0);
    const std::int64_t count = elementCount(rows, cols);
    CHECK(count <= std::numeric_limits<int>::max())
        << "create: " << rows << " x " << cols << " elements exceed the int range";
    auto impl = std::make_shared<MatrixImpl>();
    impl->rows = rows;
    impl->cols = cols;
    impl->device = device;
    const Index n = static_cast<Index>(count);
    if (n != 0) impl->data = static_cast<Value*>(device.rawMalloc(static_cast<std::size_t>(n) * sizeof(Value)));
    impl->capacity = n;
    impl_ = std::move(impl);
  }

  // Reshapes in place (seen by every handle, values kept) when the buffer is on
  // device and large enough; otherwise does what create does. Checks the shape
  // as create does before anything changes.
  void resize(Index rows, Index cols, const Device& device) {
    CHECK(rows>=0 && cols>=0);
    if (elementCount(rows, cols) <= impl_->capacity && device == impl_->device) {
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
    self->device.rawCopyTo(bytesOf(*self), self->data, device, out.getData());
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
    if (out.getData() != self->data) self->device.rawCopyTo(bytesOf(*self), self->data, self->device, out.getData());
  }

  // Sets every element to v on the matrix's device.
  void fill(const Value& v) { BlasOps<Value, Index>::fill(impl_->device, getSize(), v, impl_->data); }

  // ---- Numeric members: the six number types, Index int ---------------------

  // The host column begin, begin + 1, ..., end - 1 (int only). end >= begin; the
  // third argument has no effect.
  static MatrixT range(Index begin, Index end, Index);
  // Element (i, j) read back to the host; outside the matrix, zero and *found =
  // false (found may be null).
  Value getElementValue(Index i, Index j, bool* found = nullptr) const;
  // This matrix becomes (re_k, im_k) on the operands' device (complex only). An
  // operand without elements gives zero parts; two non-empty operands must agree
  // in element count and device.
  void createComplex(const MatrixT<RealType<Value>, Index, Layout>& re,
                     const MatrixT<RealType<Value>, Index, Layout>& im);

  // Element-wise algebra over operands taken as flat arrays of getSize()
  // elements: equal sizes and one device (fatal otherwise). A zero optional
  // coefficient leaves its operand unread.
  static void axpy(const Value& a, const MatrixT& x, MatrixT& y);                                 // y = a x + y
  static void axpby(const Value& a, const MatrixT& x, const Value& b, MatrixT& y);                // y = a x + b y
  static void axpbypz(const Value& a, const MatrixT& x, const Value& b, const MatrixT& y, MatrixT& z);
  static void axpbypcz(const Value& a, const MatrixT& x, const Value& b, const MatrixT& y, const Value& c,
                       MatrixT& z);                                                               // z = a x + b y + c z
  static void axypbz(Value a, const MatrixT& x, const MatrixT& y, Value b, MatrixT& z);           // z = a x.y + b z
  static Value dot(const MatrixT& x, const MatrixT& y);  // sum of conj(x_k) y_k
  // this = this + x; same shape and device.
  MatrixT& operator+=(const MatrixT& x);

  // Matrix Market array text, rows one after another (host matrices are read
  // directly, others through a host copy). A stream failed by the end raises
  // std::runtime_error.
  void saveToStream(std::ostream& os, int precision) const;
  // Replaces this handle's matrix by a new host matrix read from is, installed
  // only after a complete read; malformed text raises std::runtime_error naming
  // the line or element. A stream already failed changes nothing.
  void loadFromStream(std::istream& is);

  // output (resized on this device) row k = this row indices[k], k < indices.getSize().
  void selectRows(const MatrixT<int, Index, Layout>& indices, MatrixT& output) const;
  // this row indices[k] = sub_array row k; sub_array is n x cols, all on this device.
  void unselectRows(const MatrixT<int, Index, Layout>& indices, const MatrixT& sub_array);
  // A new matrix holding block i at the rows of part i; every block with
  // elements has its part's row count, the column count and device of the others.
  template <class GlobalIndex, class LocalIndex>
  static MatrixT mergeRows(const PartitionerT<GlobalIndex, LocalIndex>& partitioner, const std::vector<MatrixT>& blk);

 private:
  static std::int64_t elementCount(Index rows, Index cols) {
    return static_cast<std::int64_t>(rows) * static_cast<std::int64_t>(cols);
  }
  static std::size_t bytesOf(const MatrixImpl& impl) {
    return static_cast<std::size_t>(impl.rows) * static_cast<std::size_t>(impl.cols) * sizeof(Value);
  }

  std::shared_ptr<MatrixImpl> impl_;
};

}  // namespace quarn
