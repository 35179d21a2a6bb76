// Steps shared by the sparse kernel operations whose output size depends on
// their input. Such an operation is called twice with the same arguments:
//   1. the sizing call, with the output's col and val absent, writes only the
//      output's row pointer (each row's entry count, then the running sum below);
//   2. the caller allocates row_begin[nrows] entries and calls again;
//   3. the fill call, with both arrays present, writes the entries at the row
//      starts the sizing call left.
// The host tells the calls apart from the argument values alone, never from
// device memory.
#pragma once

#include "kernels/RawMat.h"
#include "utils/Parallel.h"

namespace quarn {
namespace spsteps {

// True for the fill call: the output's column and value arrays are both present.
// With either one null the call is a sizing call that leaves the other untouched.
template <class View>
inline bool isFillCall(const View& out) {
  return out.col != nullptr && out.val != nullptr;
}

// The prefix-sum step's body, for single tasks that count and sum in one pass:
// row_begin[0] = 0, then row_begin[i + 1] becomes the running sum of the counts
// stored there, for i < nrows.
template <class Index>
QUARN_HOST_DEVICE void accumulateRowCounts(Index nrows, Index* row_begin) {
  Index sum = 0;
  row_begin[0] = 0;
  for (Index i = 0; i < nrows; ++i) {
    sum += row_begin[i + 1];
    row_begin[i + 1] = sum;
  }
}

// The prefix-sum step, one single task: row_begin[0] = 0, then row_begin[i + 1]
// becomes the running sum of the counts the previous step stored there, for
// i < nrows. nrows <= 0 writes row_begin[0] only.
template <class Index, class Space>
void prefixSumRowBegin(Space& space, Index nrows, Index* row_begin) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) { accumulateRowCounts(nrows, row_begin); });
}

}  // namespace spsteps
}  // namespace quarn
