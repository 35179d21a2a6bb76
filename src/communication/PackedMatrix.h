// The packed images of local matrices, shared by the collectives and by the
// distributed matrices. Dense block: int rows, int cols, then the rows x cols
// elements row-major when there are any. Writer and reader work on host
// storage; sizes are 64-bit, so an image too large for a stream is caught
// before anything is written.
#pragma once

#include "communication/Stream.h"
#include "mat/Matrix.h"

namespace quarn {
namespace comu {

// The size of the dense image of a rows x cols block of width-byte elements.
long denseStreamSize(long rows, long cols, long width);

// The capacity for a matrix image of size bytes; beyond the int capacity of a
// stream it is a fatal check naming the block's rows, columns and entries.
int blockStreamCapacity(long rows, long cols, long entries, long size);

// Images are host bytes: a matrix on another device is a fatal check naming it.
void checkHostImage(const char* op, const Device& device);

// Value: the six number types, or AggregateData<int> as its 12 raw bytes.
template <class Value>
long getStreamSize(const MatrixT<Value, int, MatrixLayoutRowMajor>& m);
// Appends m's dense image. m is on the host.
template <class Value>
void packStream(Stream& s, const MatrixT<Value, int, MatrixLayoutRowMajor>& m);
// Re-creates m (a new record; other handles keep the old one) from a dense image.
// m is on the host.
template <class Value>
void unpackStream(Stream& s, MatrixT<Value, int, MatrixLayoutRowMajor>& m);

}  // namespace comu
}  // namespace quarn
