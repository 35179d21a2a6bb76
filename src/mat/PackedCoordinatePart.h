// The byte image of one part of an assembly store, for the process that owns
// that part: the number of rows, then per row its local index and entry count,
// then per entry its global column and value; native byte order, no padding,
// rows and entries in their hash maps' order. A part without rows has an empty
// image (not even the row count).
#pragma once

#include <vector>

#include "communication/Stream.h"
#include "communication/communication_tools.h"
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

// The end of an assembly: splits store by the row partition, packs the other
// processes' parts into the images a transport would send (none in the
// one-process form), and hands this process's part to own with the store's
// sizes. Returns false, own untouched, when the partition has no parts.
template <class Value, class GlobalIndex>
bool takeOwnPart(const COOMatrixT<Value, GlobalIndex, GlobalIndex>& store,
                 const PartitionerT<GlobalIndex, int>& rowPartitioner, int comm,
                 COOMatrixT<Value, int, GlobalIndex>& own) {
  std::vector<COOMatrixT<Value, int, GlobalIndex>> parts;
  store.splitRows(rowPartitioner, parts);
  if (parts.empty()) return false;
  const int rank = comu::commRank(comm);
  std::vector<comu::Stream> images(parts.size());
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (static_cast<int>(p) == rank) continue;
    images[p].setCapacity(comu::streamCapacity(packedPartSize(parts[p])));
    packPart(images[p], parts[p]);
  }
  own = parts[rank];
  own.setSizes(static_cast<int>(store.getRowCount()), store.getColCount());
  return true;
}

}  // namespace quarn
