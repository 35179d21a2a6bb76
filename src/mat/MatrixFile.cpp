// Matrix Market array text of the dense matrix: a banner, the size line "rows
// cols", then the values row after row (row-major, unlike the published array
// format; the two agree for column vectors).
#include <glog/logging.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernels/ComplexText.h"
#include "kernels/TypeLists.h"
#include "mat/Matrix.h"
#include "mat/MatrixMarketText.h"
#include "utils/Utils.h"

namespace quarn {

namespace {

// Number text: floating values in the stream's (scientific) notation, a float
// widened to double; integers as integers; complex values by ComplexText.
inline std::ostream& writeValue(std::ostream& os, float v) { return os << static_cast<double>(v); }
template <class Value>
std::ostream& writeValue(std::ostream& os, const Value& v) {
  return os << v;
}

[[noreturn]] void malformed(const std::string& what) { throw std::runtime_error("loadFromStream: " + what); }

// One size field: leading digits after an optional sign, the rest ignored, as
// strtol reads it; a field without digits, a negative or a non-int size is refused.
int sizeField(const std::string& field, const std::string& line, int lineNumber) {
  const char* begin = field.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  const std::string where = "size line " + std::to_string(lineNumber) + " \"" + line + "\"";
  if (end == begin) malformed("no number in the " + where);
  if (value < 0 || value > INT_MAX || errno == ERANGE) malformed("size out of range in the " + where);
  return static_cast<int>(value);
}

// True for a banner line "%%MatrixMarket matrix array real|integer ...".
bool isRealBanner(const std::string& line) {
  std::istringstream words(line);
  std::string tag, object, format, field;
  words >> tag >> object >> format >> field;
  for (std::string* w : {&tag, &field}) {
    std::transform(w->begin(), w->end(), w->begin(), [](unsigned char ch) { return std::tolower(ch); });
  }
  return tag == "%%matrixmarket" && (field == "real" || field == "integer");
}

}  // namespace

template <class Value, class Index, class Layout>
void MatrixT<Value, Index, Layout>::saveToStream(std::ostream& os, int precision) const {
  // The host reads the values, so a GPU matrix is written from a host copy.
  const MatrixT host = toDevice(Device(0, 0));
  os << "%%MatrixMarket matrix array " << (IsComplex<Value>::value ? "complex" : "real") << " general\n"
     << std::flush;
  os << host.getRows() << " " << host.getCols() << "\n" << std::flush;
  const bool strict = Utils::isStrictMatrixMarket();
  const Value* data = host.getData();
  for (Index i = 0; i < host.getRows(); ++i) {
    for (Index j = 0; j < host.getCols(); ++j) {
      os.setf(std::ios::scientific);
      os.precision(precision);
      writeValue(os, data[i * host.getCols() + j]);
      os << (strict || j + 1 == host.getCols() ? '\n' : ' ');
    }
  }
  if (os.fail()) throw std::runtime_error("saveToStream: the output stream failed");
}

template <class Value, class Index, class Layout>
void MatrixT<Value, Index, Layout>::loadFromStream(std::istream& is) {
  if (is.fail()) return;
  std::string line;
  int lineNumber = 0;
  bool haveSizeLine = false;
  bool realBanner = false;  // a banner whose field is real or integer
  while (std::getline(is, line)) {
    ++lineNumber;
    if (!realBanner && !line.empty() && line[0] == '%') realBanner = isRealBanner(line);
    if (!line.empty() && line[0] != '%') {
      haveSizeLine = true;
      break;
    }
  }
  if (!haveSizeLine) malformed("no size line in " + std::to_string(lineNumber) + " lines");
  const auto fields = stringSplit(line, "[ \t]+");
  if (fields.size() != 1 && fields.size() != 2) {
    malformed("invalid matrix format: size line " + std::to_string(lineNumber) + " \"" + line + "\"");
  }
  const int rows = sizeField(fields[0], line, lineNumber);
  const int cols = fields.size() == 2 ? sizeField(fields[1], line, lineNumber) : 1;
  if (static_cast<long long>(rows) * cols > INT_MAX) {
    malformed(std::to_string(rows) + " x " + std::to_string(cols) + " elements exceed the int range (size line " +
              std::to_string(lineNumber) + ")");
  }
  // The values go to growable host storage first, so memory follows the text
  // actually read, not the declared size; the matrix is made once all are there.
  std::vector<Value> values;
  const long long count = static_cast<long long>(rows) * cols;
  mmtext::Cursor c(line);
  c.p = c.end;
  for (long long k = 0; k < count; ++k) {
    while (c.atLineEnd()) {
      if (!std::getline(is, line)) line.clear();  // the end of input: c stays at an empty line's end
      c = mmtext::Cursor(line);
      if (line.empty() && is.fail()) break;
    }
    bool ok = false;
    if (c.p != c.end) {
      if constexpr (IsComplex<Value>::value) {
        // A complex value keeps to its line: a real part that ends the line is (re, 0).
        if (!realBanner) {
          ok = mmtext::readComplex(c, values.emplace_back(), true);
        } else {
          RealType<Value> re = 0;
          ok = mmtext::readWord(c, re);
          values.emplace_back(re, 0);
        }
      } else {
        ok = mmtext::readWord(c, values.emplace_back());
      }
    }
    if (!ok) {
      malformed("cannot read the value of row " + std::to_string(k / cols) + ", column " +
                std::to_string(k % cols) + " (" + (c.p == c.end ? "end of input" : "not a number") + ")");
    }
  }
  MatrixT read;
  read.create(rows, cols, Device(0, 0));
  std::copy(values.begin(), values.end(), read.getData());
  impl_ = read.impl_;
}

#define QUARN_INSTANTIATE(V, I)                                                              \
  template void MatrixT<V, I, MatrixLayoutRowMajor>::saveToStream(std::ostream&, int) const; \
  template void MatrixT<V, I, MatrixLayoutRowMajor>::loadFromStream(std::istream&);
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
