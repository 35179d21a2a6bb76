/*
 * Reads Matrix Market coordinate text into a matrix size and a list of 0-based entries.
 * readCoordinateText wraps the stream in a block LineReader, and readCoordinateLines walks the
 * header for the first banner and then parses the size line. It then reads one non-blank line per
 * declared entry through the mmtext cursor routines, checks each index against the size, and
 * appends the mirror when the symmetry is not general. parseBanner fixes the field and symmetry
 * that readValue and mirrored later consult. Every malformed input throws std::runtime_error
 * through refuse, and unread buffered text goes back to the stream only after a read returns.
 */
#include "mat/MatrixMarketCoordinate.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kernels/TypeLists.h"
#include "mat/MatrixMarketText.h"

namespace quarn {

namespace {

enum class Field { kReal, kComplex, kPattern };
enum class Symmetry { kGeneral, kSymmetric, kSkewSymmetric, kHermitian };

struct Banner {
  Field field;
  Symmetry symmetry;
};

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error("Matrix Market coordinate: " + what); }

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lowered(std::string word) {
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  return word;
}

std::string lineName(int number, const std::string& line) {
  return "line " + std::to_string(number) + " \"" + line + "\"";
}

// The words of a banner line, or false when the line is no banner.
bool parseBanner(const std::string& line, int number, bool complexValues, Banner& banner) {
  std::istringstream words(line);  // blanks, tabs and a CRLF line end all separate words
  std::string tag, object, format, field, symmetry;
  words >> tag;
  // A '%' line whose first word is not the tag is a plain comment, so the caller keeps looking.
  if (lowered(tag) != "%%matrixmarket") return false;
  words >> object >> format >> field >> symmetry;
  object = lowered(object), format = lowered(format), field = lowered(field), symmetry = lowered(symmetry);
  // From here on the line is a banner, and a wrong object or format, such as array, ends the read
  // instead of being skipped.
  if (object != "matrix" || format != "coordinate") refuse("not a coordinate matrix banner, " + lineName(number, line));
  if (field == "real" || field == "integer") {
    banner.field = Field::kReal;
  } else if (field == "complex" && complexValues) {
    banner.field = Field::kComplex;
  } else if (field == "pattern") {
    banner.field = Field::kPattern;
  } else {
    refuse("field \"" + field + "\" cannot be read here, " + lineName(number, line));
  }
  if (symmetry == "general") {
    banner.symmetry = Symmetry::kGeneral;
  } else if (symmetry == "symmetric") {
    banner.symmetry = Symmetry::kSymmetric;
  } else if (symmetry == "skew-symmetric") {
    banner.symmetry = Symmetry::kSkewSymmetric;
  } else if (symmetry == "hermitian") {
    banner.symmetry = Symmetry::kHermitian;
  } else {
    // A banner that stops early leaves its missing words empty, and they are refused here or in
    // the field check above.
    refuse("unknown symmetry \"" + symmetry + "\", " + lineName(number, line));
  }
  return true;
}

// A value that is negative or above INT_MAX is refused. For example, nnz -1 is reported as nnz out
// of range.
int sizeValue(long long value, const char* what, int number, const std::string& line) {
  if (value < 0 || value > INT_MAX) refuse(std::string(what) + " out of range, size " + lineName(number, line));
  return static_cast<int>(value);
}

// One value in the form of the banner's field, read from the entry's line;
// false when it cannot be read. Without a banner a complex value may also be a
// real part alone, as the compact text writes no imaginary part for it.
template <class Value>
bool readValue(mmtext::Cursor& c, Field field, bool haveBanner, Value& value) {
  // A pattern entry consumes nothing, so any number after its indices is later refused as extra.
  if (field == Field::kPattern) {
    value = Value(1);
    return true;
  }
  if constexpr (IsComplex<Value>::value) {
    // A bare real part is allowed only without a banner, so a complex banner requires both parts.
    if (field == Field::kComplex) return mmtext::readComplex(c, value, !haveBanner);
    RealType<Value> re;
    if (!mmtext::readWord(c, re)) return false;
    value = Value(re, 0);
    return true;
  } else {
    return mmtext::readWord(c, value);
  }
}

// k is 0-based, so the first entry is named entry 1.
std::string entryName(int k, int count) {
  return "entry " + std::to_string(k + 1) + " of " + std::to_string(count);
}

template <class Value>
Value mirrored(const Value& v, Symmetry symmetry) {
  // The caller mirrors only for non-general symmetry, so general never reaches here.
  if (symmetry == Symmetry::kSkewSymmetric) return Value(0) - v;
  if (symmetry == Symmetry::kHermitian) return conj(v);
  return v;
}

}  // namespace

namespace {

template <class Value>
CoordinateText<Value> readCoordinateLines(mmtext::LineReader& lines) {
  // Without a banner, complex values default to the complex field. With haveBanner false,
  // readValue then takes either layout or a real part alone.
  Banner banner{IsComplex<Value>::value ? Field::kComplex : Field::kReal, Symmetry::kGeneral};
  bool haveBanner = false, haveSizeLine = false;
  std::string line;
  int number = 0;
  const char *begin = nullptr, *end = nullptr;
  while (lines.next(begin, end)) {
    ++number;
    line.assign(begin, end);
    if (line.empty()) continue;
    if (line[0] != '%') {
      haveSizeLine = true;
      break;
    }
    // Only the first banner counts, and later '%' lines are skipped as comments.
    if (!haveBanner) haveBanner = parseBanner(line, number, IsComplex<Value>::value, banner);
  }
  if (!haveSizeLine) refuse("no size line in " + std::to_string(number) + " lines");
  std::istringstream sizes(line);
  long long rows = 0, cols = 0, nnz = 0;
  if (!(sizes >> rows >> cols >> nnz)) refuse("the size line is not three integers, " + lineName(number, line));
  CoordinateText<Value> text;
  // A CSR matrix keeps rows + 1 row offsets in int.
  if (rows == INT_MAX) refuse("rows out of range (rows + 1 exceeds int), size " + lineName(number, line));
  text.rows = sizeValue(rows, "rows", number, line);
  text.cols = sizeValue(cols, "cols", number, line);
  // nnz counts entry lines, not stored entries, so with mirrors the entries can reach twice this
  // count.
  const int count = sizeValue(nnz, "nnz", number, line);
  // A mirror (j, i) must stay inside the matrix.
  if (banner.symmetry != Symmetry::kGeneral && text.rows != text.cols) {
    refuse("a symmetric banner needs a square matrix, size " + lineName(number, line));
  }

  // Each entry is one line; blank lines between entries are skipped.
  for (int k = 0; k < count; ++k) {
    bool haveLine = false;
    while (lines.next(begin, end)) {
      ++number;
      // Lines holding only blanks are skipped here. Running out of input before count entries are
      // read is refused below.
      if (!mmtext::Cursor(begin, end).atLineEnd()) {
        haveLine = true;
        break;
      }
    }
    if (!haveLine) refuse("cannot read " + entryName(k, count) + " (end of input)");
    mmtext::Cursor c(begin, end);
    long long row = 0, col = 0;
    Value value{};
    // Indices must end their words, so "1.0 2 3" is refused instead of being read as row 1.
    if (!mmtext::readWord(c, row) || !mmtext::readWord(c, col) || !readValue(c, banner.field, haveBanner, value)) {
      refuse("cannot read " + entryName(k, count) + ", " + lineName(number, std::string(begin, end)));
    }
    // Trailing numbers are refused, such as "1 2 3 4" on a real line or any value on a pattern
    // line.
    if (!c.atLineEnd()) refuse(entryName(k, count) + ": more numbers than the entry holds, " +
                                 lineName(number, std::string(begin, end)));
    if (row < 1 || row > text.rows || col < 1 || col > text.cols) {
      refuse(entryName(k, count) + ": (" + std::to_string(row) + ", " + std::to_string(col) + ") outside the " +
             std::to_string(text.rows) + " x " + std::to_string(text.cols) + " matrix");
    }
    // Both fit in int because row and col passed the range check against int-sized rows and cols.
    const int i = static_cast<int>(row - 1), j = static_cast<int>(col - 1);
    text.entries.push_back({i, j, value});
    // Diagonal entries are not mirrored. Under a symmetric banner "2 1 5" yields (1, 0, 5) then
    // (0, 1, 5), and under skew-symmetric the mirror is (0, 1, -5).
    if (banner.symmetry != Symmetry::kGeneral && i != j) {
      text.entries.push_back({j, i, mirrored(value, banner.symmetry)});
    }
  }
  // Duplicate positions are kept as separate entries, in reading order.
  return text;
}

}  // namespace

template <class Value>
CoordinateText<Value> readCoordinateText(std::istream& is) {
  // The reader buffers ahead of the current line, so release must run after the last line is taken
  // to seek the stream back past the unread text.
  mmtext::LineReader lines(is);
  CoordinateText<Value> text = readCoordinateLines<Value>(lines);
  lines.release();
  return text;
}

#define QUARN_INSTANTIATE(V, I) template CoordinateText<V> readCoordinateText<V>(std::istream&);
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
