// The process-local sparse matrix in compressed-row form: a handle on a shared
// record {device, rows, cols, nnz, row_ptr, col_idx, values} whose three arrays
// live on one device. Copying a handle shares the matrix; create gives the
// handle a new record and leaves other handles with the old one.
//
// A matrix is in one of three states, read from its arrays:
//   empty     no row_ptr, no entry arrays (default, or fewer than one row)
//   shaped    row_ptr (rows + 1 ints, contents undefined until written)
//   complete  row_ptr and nnz columns and values
// A matrix without stored entries is copied and moved as the empty 0 x 0 host
// matrix: its shape is not carried over; callers that need it record it.
//
// Every producer that learns its entry count only from a kernel builds its
// result with build() (below), the one place of the four steps: shape with row
// pointer, sizing call, entry arrays of the count read back, fill call.
#pragma once

#include <glog/logging.h>

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

#include "mat/Matrix.h"
#include "utils/Device.h"

namespace quarn {

namespace comu {
class Stream;
}

template <class Value, class Index>
class CSRMatrixT {
 public:
  // The shared record; it owns its arrays and frees them on its device.
  struct CSRMatrixImpl {
    Device device{0, 0};
    Index rows = 0;
    Index cols = 0;
    Index nnz = 0;
    Index* row_ptr = nullptr;
    Index* col_idx = nullptr;
    Value* values = nullptr;

    CSRMatrixImpl() = default;
    CSRMatrixImpl(const CSRMatrixImpl&) = delete;
    CSRMatrixImpl& operator=(const CSRMatrixImpl&) = delete;
    ~CSRMatrixImpl() { freeArrays(); }

    void freeArrays() {
      if (row_ptr != nullptr) device.rawFree(row_ptr);
      if (col_idx != nullptr) device.rawFree(col_idx);
      if (values != nullptr) device.rawFree(values);
      row_ptr = nullptr;
      col_idx = nullptr;
      values = nullptr;
    }
    void allocateRowPtr() {
      if (rows > 0) row_ptr = static_cast<Index*>(device.rawMalloc(static_cast<std::size_t>(rows + 1) * sizeof(Index)));
    }
    void allocateEntries() {
      if (nnz <= 0) return;
      col_idx = static_cast<Index*>(device.rawMalloc(static_cast<std::size_t>(nnz) * sizeof(Index)));
      values = static_cast<Value*>(device.rawMalloc(static_cast<std::size_t>(nnz) * sizeof(Value)));
    }
  };

  // An empty 0 x 0 matrix on the host, without arrays.
  CSRMatrixT() : m_impl(std::make_shared<CSRMatrixImpl>()) {}

  Index getRows() const { return m_impl->rows; }
  Index getCols() const { return m_impl->cols; }
  Index getNnzs() const { return m_impl->nnz; }
  Device getDevice() const { return m_impl->device; }
  Index* getRowPtr() const { return m_impl->row_ptr; }
  Index* getColIdx() const { return m_impl->col_idx; }
  Value* getValues() const { return m_impl->values; }

  // A new record on device: row_ptr when rows > 0, the entry arrays when nnz > 0,
  // none of them initialised. Sizes are stored as passed.
  void create(Index rows, Index cols, Index nnz, const Device& device) {
    auto impl = std::make_shared<CSRMatrixImpl>();
    impl->device = device;
    impl->rows = rows;
    impl->cols = cols;
    impl->nnz = nnz;
    impl->allocateRowPtr();
    impl->allocateEntries();
    m_impl = std::move(impl);
  }

  // In the shared record: the same rows on the same device only sets cols and
  // keeps everything else; otherwise every array is freed, nnz becomes 0 and a
  // new uninitialised row_ptr is allocated (rows > 0) on device.
  void resize(Index rows, Index cols, const Device& device) {
    CSRMatrixImpl& impl = *m_impl;
    if (rows == impl.rows && device == impl.device) {
      impl.cols = cols;
      return;
    }
    // The new row pointer is taken first: a failed allocation (std::bad_alloc)
    // leaves the record as it was.
    Index* row_ptr = nullptr;
    if (rows > 0) row_ptr = static_cast<Index*>(device.rawMalloc(static_cast<std::size_t>(rows + 1) * sizeof(Index)));
    impl.freeArrays();
    impl.rows = rows;
    impl.cols = cols;
    impl.nnz = 0;
    impl.device = device;
    impl.row_ptr = row_ptr;
  }

  // Allocates the entry arrays for nnz entries (empty and shaped matrices only);
  // cols > 0 also sets the column count. An unchanged count allocates nothing.
  void resizeNnz(Index nnz, Index cols) {
    CHECK(m_impl->col_idx == 0 && m_impl->values == 0);
    if (cols > 0) m_impl->cols = cols;
    if (nnz == m_impl->nnz) return;
    // Both arrays are taken before the record changes: a failed allocation
    // (std::bad_alloc) leaves it as it was.
    CSRMatrixImpl entries;
    entries.device = m_impl->device;
    entries.nnz = nnz;
    entries.allocateEntries();
    m_impl->nnz = nnz;
    std::swap(m_impl->col_idx, entries.col_idx);
    std::swap(m_impl->values, entries.values);
  }

  // row_ptr[rows] read back from the device (0 without a row pointer); the
  // stored nnz is not changed.
  Index evaluateNnzs() const {
    const auto self = m_impl;
    if (self->row_ptr == nullptr) return 0;
    Index count = 0;
    Device(self->device).rawCopyTo(sizeof(Index), self->row_ptr + self->rows, Device(0, 0), &count);
    return count;
  }

  // out receives a copy on this matrix's device, reusing out's record when its
  // sizes and device match (every handle of it sees the copy).
  void deepCopy(CSRMatrixT& out) const {
    const auto self = m_impl;  // out may be this very handle
    if (self->nnz == 0) {
      out = CSRMatrixT();
      return;
    }
    const auto& o = *out.m_impl;
    const bool fits = o.rows == self->rows && o.cols == self->cols && o.nnz == self->nnz && o.device == self->device;
    if (!fits) out.create(self->rows, self->cols, self->nnz, self->device);
    if (out.m_impl != self) copyArrays(*self, *out.m_impl);
  }

  // A new matrix on device holding a copy, also on this matrix's own device.
  CSRMatrixT toDevice(const Device& device) const {
    const auto self = m_impl;
    CSRMatrixT result;
    if (self->nnz == 0) return result;
    result.create(self->rows, self->cols, self->nnz, device);
    copyArrays(*self, *result.m_impl);
    return result;
  }

  // The four steps of a producer that learns its entry count on the device:
  // a new rows x cols record on device with its row pointer; sizeRows(result)
  // writes row_ptr (a kernel's sizing call; skipped without rows); the entry
  // arrays are allocated with the count row_ptr[rows] read back; fill(result)
  // writes them (skipped without entries). The result is returned complete,
  // so no caller's handle ever holds a half-built matrix.
  template <class SizeRows, class FillEntries>
  static CSRMatrixT build(Index rows, Index cols, const Device& device, SizeRows&& sizeRows, FillEntries&& fill) {
    CSRMatrixT result;
    result.create(rows, cols, 0, device);
    if (rows > 0) sizeRows(result);
    result.resizeNnz(result.evaluateNnzs(), 0);
    if (result.getNnzs() > 0) fill(result);
    return result;
  }

  // ---- Numeric members ---------------------------------------------------------

  // Every stored value of A times alpha, in place (seen by every handle); a zero
  // alpha sets them to zero without reading them. Six number types.
  static void scale(CSRMatrixT& A, Value alpha);

  // Every operation below that gives a result matrix builds it in a new record
  // (transpose may reuse a fitting target of its own) and installs it when
  // complete, so the result may be a used handle or one of the operands. Six
  // number types, unless noted.

  // Orders every row's entries by ascending column in place (stable).
  void sortRows();
  // out = the transpose, rows sorted (float, double and the complex types); out's
  // record is reused when it fits and is not this matrix's own.
  void transpose(CSRMatrixT& out) const;

  // y = alpha A x + beta y; x is A.cols x 1, y A.rows x 1, all on A's device.
  // Without entries in A or elements in x, y = beta y with no check.
  void aAxpby(Value alpha, const MatrixT<Value, Index>& x, Value beta, MatrixT<Value, Index>& y) const;
  // One weighted Jacobi sweep x += omega D^-1 (b - A x) on the old x; b holds
  // >= rows values, x >= max(rows, cols), both on A's device.
  void jacobi(const MatrixT<Value, Index>& b, MatrixT<Value, Index>& x, double omega) const;

  // C = alpha A + beta B (rows sorted; sorts A's and B's rows in place).
  static void matadd(Value alpha, const CSRMatrixT& A, Value beta, const CSRMatrixT& B, CSRMatrixT& C);
  // out = A with each diagonal entry (global row i + r0 = column j + c0) set to
  // alpha x_i + beta y_i a_ii, a missing one inside the block appended as alpha
  // x_i; x (zeros) and y (ones) may hold no values, else >= A.rows on A's device.
  static void axpbyDiag(Value alpha, const MatrixT<Value, Index>& x, Value beta, const MatrixT<Value, Index>& y,
                        const CSRMatrixT& A, CSRMatrixT& out, Index r0, Index c0);
  // C = this B, rows in first-touch column order.
  void multiply(const CSRMatrixT& B, CSRMatrixT& C) const;

  // The first stored (i, j) and whether it was found (found may be null); zero
  // when absent. Rows outside [0, rows) are not found.
  Value getElementValue(Index i, Index j, bool* found = nullptr) const;
  // Overwrites the first stored (i, j) with v; false, and nothing changed, when absent.
  bool setElementValue(Index i, Index j, const Value& v);

  // out row k = row indices[k], or rows kept at their own numbers (keepPositions);
  // indices are rows of this matrix, on its device.
  void getSelectedRows(const MatrixT<int, Index>& indices, CSRMatrixT& out, bool keepPositions) const;
  // out keeps the entries whose column is in the ascending list (on this
  // matrix's device), at column + offset; rows x n.
  void getSelectedCols(const MatrixT<int, Index>& indices, CSRMatrixT& out, Index offset) const;

  // blocks = one matrix per column part (columns from the part's start), or
  // none without entries; cols must equal the partitioner's global size.
  template <class GlobalIndex, class LocalIndex>
  void splitCols(const PartitionerT<GlobalIndex, LocalIndex>& partitioner, std::vector<CSRMatrixT>& blocks) const;
  // The column blocks side by side: block i has part i, and with entries the
  // others' rows and device and its part's column count.
  template <class GlobalIndex, class LocalIndex>
  static CSRMatrixT mergeCols(const PartitionerT<GlobalIndex, LocalIndex>& partitioner,
                              const std::vector<CSRMatrixT>& blocks);
  // The blocks stacked one after another; a block without entries stands for its
  // part's rows, all empty (so it must have a part).
  template <class GlobalIndex, class LocalIndex>
  static CSRMatrixT mergeRows(const PartitionerT<GlobalIndex, LocalIndex>& partitioner,
                              const std::vector<CSRMatrixT>& blocks);

  // The next two exist for float, double, Complex<float> and Complex<double>.

  // out receives this pattern in a new record, its values left for the caller
  // (Target int only); without entries out becomes the empty 0 x 0 host matrix.
  template <class Target>
  void copyStructure(CSRMatrixT<Target, Index>& out) const;
  // Validates row pointer, entry count, column range and, when sorted, strictly
  // ascending columns per row, fatally at the first violation. A GPU matrix is
  // checked through a host copy of its index arrays.
  void check(bool sorted) const;
  // Re-creates this host matrix (a new record) from the packed CSR block at the
  // stream's read position (defined with the packed images, src/communication).
  void unpackStream(comu::Stream& s);
  // Re-creates this handle as the host matrix read from Matrix Market
  // coordinate text (mat/MatrixMarketCoordinate.h; a repeated entry keeps its
  // last value, no entries give all-zero row pointers). Malformed text raises
  // std::runtime_error and changes nothing; a stream already failed changes
  // nothing. Defined in CSRMatrixFile.cpp.
  void loadFromStream(std::istream& is);

 private:
  template <class, class>
  friend class CSRMatrixT;

  // row_ptr, col_idx and values of from into the same-sized arrays of to.
  static void copyArrays(const CSRMatrixImpl& from, const CSRMatrixImpl& to) {
    Device source = from.device;
    if (from.row_ptr != nullptr && from.rows > 0) {
      source.rawCopyTo(static_cast<std::size_t>(from.rows + 1) * sizeof(Index), from.row_ptr, to.device, to.row_ptr);
    }
    if (from.nnz > 0) {
      source.rawCopyTo(static_cast<std::size_t>(from.nnz) * sizeof(Index), from.col_idx, to.device, to.col_idx);
      source.rawCopyTo(static_cast<std::size_t>(from.nnz) * sizeof(Value), from.values, to.device, to.values);
    }
  }

  std::shared_ptr<CSRMatrixImpl> m_impl;
};

}  // namespace quarn
