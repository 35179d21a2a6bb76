/*
 * Measures, writes and reads the packed CSR image of a local int-indexed block, for each value
 * type in the type list. packStream appends the header, the row pointers, the columns and the
 * values, and the matrix's own unpackStream pops them in the same order. The reader's branches on
 * rows and nnz must mirror the writer's, or every later field in the stream is read from the wrong
 * offset.
 */
#include "communication/PackedCSRMatrix.h"

#include "kernels/TypeLists.h"

namespace quarn {
namespace comu {

long csrStreamSize(long rows, long nnz, long width) {
  // The three int header words take 12 bytes, and rows >= 0 adds rows + 1 pointer words: 12 + 4
  // (rows + 1) = 16 + 4 rows. For example, 3 rows with 5 double entries give 28 + 5 x 12 = 88
  // bytes.
  const long head = rows >= 0 ? 16 + 4 * rows : 12;
  return head + (nnz > 0 ? nnz * (4 + width) : 0);
}

template <class Value>
long getStreamSize(const CSRMatrixT<Value, int>& m) {
  return csrStreamSize(m.getRows(), m.getNnzs(), sizeof(Value));
}

template <class Value>
void packStream(Stream& s, const CSRMatrixT<Value, int>& m) {
  // The arrays are pushed byte for byte, so a block on a device stops the process here first.
  checkHostImage("packStream", m.getDevice());
  const int rows = m.getRows();
  const int nnz = m.getNnzs();
  const int head[3] = {rows, m.getCols(), nnz};
  s.pushBack(head, sizeof head);
  if (rows >= 0) {
    if (m.getRowPtr() != nullptr) {
      s.pushBack(m.getRowPtr(), (rows + 1L) * static_cast<long>(sizeof(int)));
    } else {
      // Only a matrix without rows lacks the array; its one word is row_ptr[0] = 0.
      const int zero = 0;
      // Writing rows + 1 words keeps the image the length that csrStreamSize counts.
      for (long i = 0; i <= rows; ++i) s.pushBack(&zero, sizeof zero);
    }
  }
  if (nnz > 0) {
    s.pushBack(m.getColIdx(), static_cast<long>(nnz) * static_cast<long>(sizeof(int)));
    s.pushBack(m.getValues(), static_cast<long>(nnz) * static_cast<long>(sizeof(Value)));
  }
}

#define QUARN_COMU_CSR(Value, Index)                                         \
  template long getStreamSize(const CSRMatrixT<Value, Index>&);             \
  template void packStream(Stream&, const CSRMatrixT<Value, Index>&);
QUARN_FOR_EACH_VALUE(QUARN_COMU_CSR, int)
#undef QUARN_COMU_CSR

}  // namespace comu

// The reader belongs to the matrix, which it gives a new record: other handles
// keep the old one.
template <class Value, class Index>
void CSRMatrixT<Value, Index>::unpackStream(comu::Stream& s) {
  static_assert(sizeof(Index) == sizeof(int), "the image holds int32 sizes and indices");
  comu::checkHostImage("unpackStream", getDevice());
  Index head[3] = {0, 0, 0};
  s.popFront(head, sizeof head);
  const Index rows = head[0];
  const Index nnz = head[2];
  create(rows, head[1], nnz, getDevice());
  // A negative row count reads no pointer words, just as packStream writes none.
  if (rows > 0) {
    s.popFront(getRowPtr(), (rows + 1L) * static_cast<long>(sizeof(Index)));
  } else if (rows == 0) {
    s.popFront(nullptr, sizeof(Index));  // a matrix without rows has no array for its one word
  }
  if (nnz > 0) {
    s.popFront(getColIdx(), static_cast<long>(nnz) * static_cast<long>(sizeof(Index)));
    s.popFront(getValues(), static_cast<long>(nnz) * static_cast<long>(sizeof(Value)));
  }
}

#define QUARN_COMU_CSR_READER(Value, Index) \
  template void CSRMatrixT<Value, Index>::unpackStream(comu::Stream&);
QUARN_FOR_EACH_VALUE(QUARN_COMU_CSR_READER, int)
#undef QUARN_COMU_CSR_READER

}  // namespace quarn
