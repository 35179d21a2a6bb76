// The Ruge-Stueben kernels on the level matrix gathered to one process: strong
// connections with the first fine points, the C/F splitting, and the classical
// interpolation operator P. Every operation takes the device first and runs on
// the host (on the calling thread) or on that GPU, returning once its results
// are in memory. A HIP or unknown device does nothing; a GPU missing from the
// device table is fatal.
//
// C/F markers are one I2 a row: 'U' (85) undecided, 'C' (67) coarse, 'F' (70)
// fine. S is the strength matrix: A's row pointer and columns with one I2 per
// entry, 1 for a strong connection and 0 otherwise, aligned with A entry for
// entry. I1 plays no part; I2 is the type of every index, marker and flag, and
// thresholds have the real type of Value.
//
// Common preconditions: every array lies in the memory of the device given
// first; callers own and allocate all memory; A is square with n = A.nrows rows
// and row pointer A.row_begin (row_end, ncols and nnz are never read). Sizes,
// columns and markers are not validated.
#pragma once

#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "utils/Device.h"

namespace quarn {

// The marker codes shared by the three operations.
enum RugeStuebenMarker : int { kMarkerCoarse = 'C', kMarkerFine = 'F', kMarkerUndecided = 'U' };

template <class Value, class I1, class I2>
class SpLevelTransferOps {
 public:
  using Real = RealType<Value>;  // Value itself, or the part type of a complex Value
  using Csr = COT_CSRRawMat<Value, I2>;
  using Strength = COT_CSRRawMat<I2, I2>;

  // S's values of every row, and cf[i] = 'F' for rows whose smallest off-diagonal (from 0) is below
  // 2 eps in magnitude; other markers untouched. S.val holds A's entry count.
  static void rs_connect(const Device& device, Csr A, Real theta, Strength S, I2* cf);

  // The splitting's neighbour lists: T := the transpose of S's strong entries (row j lists, ascending,
  // the rows i whose entry (i, j) is strong), S read through its row pointer, columns and values. Two
  // calls. Sizing (T.col null): T.row_begin (n + 1 entries) only. Filling: T.col, T.row_begin unchanged.
  // T.val is never touched. Precondition: S's columns lie in [0, n).
  static void rs_strong_transpose(const Device& device, Strength S, Strength T);

  // Turns every marker into 'C' or 'F' in one task; the work arrays hold n, n + 1, n, n and n entries.
  // S's row pointer and columns are the neighbour lists (rs_strong_transpose's T); its values, aligned
  // with A entry for entry, flag A's strong entries.
  static void rs_cfsplit(const Device& device, Csr A, Strength S, I2* cf, I2* weights, I2* bucket_start,
                         I2* bucket_size, I2* order, I2* position);

  // Two calls. Sizing (P.col or P.val null): numbers the 'C' rows from *nc on, writes P.row_begin
  // (n + 1 entries, also for n = 0; null is fatal) and, when truncating, Amin and Amax. Filling (both
  // present): P's entries in the slots the sizing call laid out, with cidx, Amin and Amax unchanged.
  static void rs_interpolation(const Device& device, Csr A, Strength S, const I2* cf, Csr P, I2* nc, I2 do_trunc,
                               Real eps_trunc, I2* cidx, Value* Amin, Value* Amax);
};

}  // namespace quarn
