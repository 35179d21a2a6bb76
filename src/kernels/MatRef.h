// The view through which every dense block kernel addresses a matrix: rows x cols
// elements in one contiguous array, no leading dimension, so a sub-block of a
// larger matrix cannot be viewed in place. Captured by value into kernel bodies;
// on a GPU the copy carries the device address, not the elements.
#pragma once

#include <type_traits>

#include "kernels/MatrixLayout.h"
#include "utils/cuda_api.h"

namespace quarn {

// Value may be const for a view that is only read.
template <class Value, class Index, class Layout>
struct MatRef {
  Value* data;
  Index rows;
  Index cols;

  // Position of element (i, j), in Index arithmetic (with int every position a
  // body touches must stay below 2^31).
  QUARN_HOST_DEVICE Index offset(Index i, Index j) const {
    if constexpr (std::is_same<Layout, MatrixLayoutRowMajor>::value) {
      return i * cols + j;
    } else {
      return i + j * rows;
    }
  }
  // Element (i, j). No bounds check: the caller keeps 0 <= i < rows, 0 <= j < cols.
  QUARN_HOST_DEVICE Value& operator()(Index i, Index j) const { return data[offset(i, j)]; }
};

}  // namespace quarn
