// Matrix Market coordinate text, read once for every local and distributed
// reader: header lines (empty or beginning with '%') up to the size line
// "rows cols nnz", then nnz entries "row col value" with 1-based indices.
//
// A banner "%%MatrixMarket matrix coordinate <field> <symmetry>" among the
// header lines is honoured, its words compared without regard to case:
//   field:    real, integer (one number; imaginary part 0 for complex values),
//             complex (complex values only, in the complex value text),
//             pattern (no value; each entry is 1);
//   symmetry: general; symmetric, skew-symmetric, hermitian add the mirror
//             (j, i) of every off-diagonal entry, plain, negated or conjugated.
// Other words, "array" among them, are refused. Text without a banner reads as
// real general, complex values in either layout or a real part alone.
#pragma once

#include <iosfwd>
#include <vector>

namespace quarn {

template <class Value>
struct CoordinateEntry {
  int row;  // 0-based
  int col;  // 0-based
  Value value;
};

template <class Value>
struct CoordinateText {
  int rows = 0;
  int cols = 0;
  // In reading order, each mirror right after its entry.
  std::vector<CoordinateEntry<Value>> entries;
};

// Reads one coordinate text from is. Raises std::runtime_error naming the line
// or the entry when the banner, the size line (missing, not three integers,
// negative, beyond int, or rows + 1 beyond int) or an entry (unreadable, more
// or fewer numbers than it holds, index outside 1..rows or 1..cols) is
// malformed. Memory follows the entries read, never the declared counts.
// Callers apply the result only once it returned.
template <class Value>
CoordinateText<Value> readCoordinateText(std::istream& is);

}  // namespace quarn
