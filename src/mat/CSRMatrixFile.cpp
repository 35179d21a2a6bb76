// Matrix Market coordinate text into a local CSR matrix on the host.
#include <istream>

#include "kernels/TypeLists.h"
#include "mat/COOMatrix.h"
#include "mat/CSRMatrix.h"
#include "mat/MatrixMarketCoordinate.h"

namespace quarn {

template <class Value, class Index>
void CSRMatrixT<Value, Index>::loadFromStream(std::istream& is) {
  if (is.fail()) return;
  const CoordinateText<Value> text = readCoordinateText<Value>(is);  // raises before anything changes
  // The store keys each (row, col) once, so a repeated entry keeps its last value.
  COOMatrixT<Value, int, int> store;
  store.setSizes(text.rows, text.cols);
  for (const auto& entry : text.entries) store.getRow(entry.row)->map[entry.col] = entry.value;
  CSRMatrixT result;
  result.create(text.rows, text.cols, 0, Device(0, 0));
  if (store.getNumRows() == 0) {
    // No entries: every row empty.
    for (Index i = 0; text.rows > 0 && i <= text.rows; ++i) result.getRowPtr()[i] = 0;
  } else {
    store.toCSR(result);
  }
  *this = result;
}

#define QUARN_INSTANTIATE(V, I) template void CSRMatrixT<V, int>::loadFromStream(std::istream&);
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
