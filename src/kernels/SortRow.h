// Sorting the entries of one CSR row by column, callable from host code and from
// GPU kernel bodies.
#pragma once

#include "utils/cuda_api.h"

namespace quarn {

// Sorts the pairs (columns[p], values[p]), p < count, by ascending column, in
// place: a straight insertion sort, so it is stable (entries sharing a column
// keep their order), allocates nothing, and costs count - 1 comparisons on a
// sorted row. Values are never compared. count < 2 touches nothing.
template <class Index, class Value>
QUARN_HOST_DEVICE void sort_row(Index* columns, Value* values, Index count) {
  for (Index p = 1; p < count; ++p) {
    const Index c = columns[p];
    const Value v = values[p];
    Index q = p - 1;
    while (q >= 0 && columns[q] > c) {
      columns[q + 1] = columns[q];
      values[q + 1] = values[q];
      --q;
    }
    columns[q + 1] = c;
    values[q + 1] = v;
  }
}

}  // namespace quarn
