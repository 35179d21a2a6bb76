// The packed image of a local CSR matrix: int rows, int cols, int nnz, then the
// rows + 1 row pointers when rows >= 0, then the nnz columns and the nnz values
// when nnz > 0. The reader is CSRMatrixT::unpackStream. Writer and reader work
// on host storage; sizes are 64-bit, so an image too large for a stream is
// caught before anything is written.
#pragma once

#include "communication/PackedMatrix.h"
#include "communication/Stream.h"
#include "mat/CSRMatrix.h"

namespace quarn {
namespace comu {

// The size of the CSR image of a block with rows rows and nnz entries of
// width-byte values: (rows >= 0 ? 16 + 4 rows : 12) + (nnz > 0 ? nnz (4 + width) : 0).
long csrStreamSize(long rows, long nnz, long width);

template <class Value>
long getStreamSize(const CSRMatrixT<Value, int>& m);
// Appends m's CSR image. m is on the host; a 0-row matrix, which has no row
// pointer array, writes its single row-pointer word as 0.
template <class Value>
void packStream(Stream& s, const CSRMatrixT<Value, int>& m);
// Re-creates m (a new record; other handles keep the old one) from a CSR image.
// m is on the host.
template <class Value>
void unpackStream(Stream& s, CSRMatrixT<Value, int>& m) {
  m.unpackStream(s);
}

}  // namespace comu
}  // namespace quarn
