/*
 * Sizes, bounds, writes and reads the dense image of local row-major int-indexed blocks, for each
 * value type and for AggregateData<int>. blockStreamCapacity turns a 64-bit image size into a
 * stream's int capacity and stops the process beyond it. unpackStream re-creates the matrix from
 * the two int words, then pops exactly rows x cols elements, matching what packStream pushed.
 */
#include "communication/PackedMatrix.h"

#include <glog/logging.h>

#include <climits>

#include "kernels/AggregateData.h"
#include "kernels/TypeLists.h"

namespace quarn {
namespace comu {

long denseStreamSize(long rows, long cols, long width) {
  const long n = rows * cols;
  // Two int words make 8 bytes. A 3 x 4 block of doubles adds 96, for 104 in all. A shape whose
  // product is zero or negative carries the header alone.
  return n > 0 ? 8 + n * width : 8;
}

int blockStreamCapacity(long rows, long cols, long entries, long size) {
  // A negative size fails as well as one past INT_MAX.
  CHECK(size >= 0 && size <= INT_MAX) << "blockStreamCapacity: the image of a " << rows << " x " << cols
                                      << " block with " << entries << " entries needs " << size
                                      << " bytes, beyond the int capacity of a stream";
  return static_cast<int>(size);
}

void checkHostImage(const char* op, const Device& device) {
  CHECK(device.type == Device::kCpu) << op << ": the matrix is on " << device.getString()
                                     << ", but packed images are read and written on the host";
}

template <class Value>
long getStreamSize(const MatrixT<Value, int, MatrixLayoutRowMajor>& m) {
  return denseStreamSize(m.getRows(), m.getCols(), sizeof(Value));
}

template <class Value>
void packStream(Stream& s, const MatrixT<Value, int, MatrixLayoutRowMajor>& m) {
  checkHostImage("packStream", m.getDevice());
  const int rows = m.getRows();
  const int cols = m.getCols();
  s.pushBack(&rows, sizeof(int));
  s.pushBack(&cols, sizeof(int));
  // Taking the product in long keeps rows x cols from overflowing int before it is tested.
  const long n = static_cast<long>(rows) * cols;
  if (n > 0) s.pushBack(m.getData(), n * static_cast<long>(sizeof(Value)));
}

template <class Value>
void unpackStream(Stream& s, MatrixT<Value, int, MatrixLayoutRowMajor>& m) {
  checkHostImage("unpackStream", m.getDevice());
  int rows = 0;
  int cols = 0;
  s.popFront(&rows, sizeof(int));
  s.popFront(&cols, sizeof(int));
  // The matrix is created before the pop so that getData points at storage sized for the incoming
  // elements.
  m.create(rows, cols, m.getDevice());
  const long n = static_cast<long>(rows) * cols;
  if (n > 0) s.popFront(m.getData(), n * static_cast<long>(sizeof(Value)));
}

#define QUARN_COMU_DENSE(Value, Index)                                                         \
  template long getStreamSize(const MatrixT<Value, Index, MatrixLayoutRowMajor>&);            \
  template void packStream(Stream&, const MatrixT<Value, Index, MatrixLayoutRowMajor>&);      \
  template void unpackStream(Stream&, MatrixT<Value, Index, MatrixLayoutRowMajor>&);
QUARN_FOR_EACH_VALUE(QUARN_COMU_DENSE, int)
QUARN_COMU_DENSE(AggregateData<int>, int)
#undef QUARN_COMU_DENSE

}  // namespace comu
}  // namespace quarn
