// Matrix Market array text into the dense matrix, real and complex. The first
// byte selects the strict switch; the rest is the text.
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "FuzzTarget.h"
#include "kernels/Complex.h"
#include "mat/Matrix.h"

namespace quarn {
namespace {

template <class Value>
void readInto(const std::string& input) {
  MatrixT<Value, int, MatrixLayoutRowMajor> m;
  m.create(1, 1, Device(0, 0));
  const Value* before = m.getData();
  std::istringstream is(input);
  try {
    m.loadFromStream(is);
  } catch (const std::runtime_error&) {
    QUARN_FUZZ_ASSERT(m.getData() == before && m.getRows() == 1 && m.getCols() == 1);
    return;
  } catch (const std::bad_alloc&) {
    QUARN_FUZZ_ASSERT(m.getData() == before && m.getRows() == 1 && m.getCols() == 1);
    return;
  }
  QUARN_FUZZ_ASSERT(m.getRows() >= 0 && m.getCols() >= 0 && m.getDevice() == Device(0, 0));
  QUARN_FUZZ_ASSERT(static_cast<long long>(m.getRows()) * m.getCols() == 0 || m.getData() != nullptr);
}

}  // namespace
}  // namespace quarn

QUARN_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  setenv("QUARN_STRICT_MATRIX_MARKET", data[0] & 1 ? "1" : "0", 1);
  const std::string input = quarn::fuzz::text(data + 1, size - 1);
  quarn::readInto<double>(input);
  quarn::readInto<quarn::Complex<double>>(input);
  return 0;
}
