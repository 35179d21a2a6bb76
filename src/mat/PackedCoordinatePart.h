// The byte image of one part of an assembly store, for the process that owns
// that part: the number of rows, then per row its local index and entry count,
// then per entry its global column and value; native byte order, no padding,
// rows and entries in their hash maps' order. A part without rows has an empty
// image (not even the row count).
#pragma once

#include "communication/Stream.h"
#include "mat/COOMatrix.h"

namespace quarn {

// The image size in bytes: 4 + sum over rows of (8 + k (column + value width)).
template <class Value, class ColIndex>
long packedPartSize(const COOMatrixT<Value, int, ColIndex>& part) {
  if (part.getNumRows() == 0) return 0;
  long size = sizeof(int);
  part.forEachRow([&size](int, const MapWithLockType<ColIndex, Value>& row) {
    size += 2 * static_cast<long>(sizeof(int)) +
            static_cast<long>(row.map.size()) * static_cast<long>(sizeof(ColIndex) + sizeof(Value));
  });
  return size;
}

// Writes the image at the stream's write position. Precondition: the stream
// has room for packedPartSize(part) more bytes.
template <class Value, class ColIndex>
void packPart(comu::Stream& stream, const COOMatrixT<Value, int, ColIndex>& part) {
  if (part.getNumRows() == 0) return;
  const int rows = static_cast<int>(part.getNumRows());
  stream.pushBack(&rows, sizeof rows);
  part.forEachRow([&stream](int local, const MapWithLockType<ColIndex, Value>& row) {
    const int entries = static_cast<int>(row.map.size());
    stream.pushBack(&local, sizeof local);
    stream.pushBack(&entries, sizeof entries);
    for (const auto& [col, value] : row.map) {
      stream.pushBack(&col, sizeof col);
      stream.pushBack(&value, sizeof value);
    }
  });
}

}  // namespace quarn
