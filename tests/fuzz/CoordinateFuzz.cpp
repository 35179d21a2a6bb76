// Matrix Market coordinate text into the local CSR matrix, real and complex.
// The first byte selects the strict switch; the rest is the text.
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "FuzzTarget.h"
#include "kernels/Complex.h"

namespace quarn {
namespace {

template <class Value>
void readInto(const std::string& input) {
  CSRMatrixT<Value, int> m;
  m.create(1, 1, 1, Device(0, 0));
  const Value* before = m.getValues();
  std::istringstream is(input);
  try {
    m.loadFromStream(is);
  } catch (const std::runtime_error&) {
    QUARN_FUZZ_ASSERT(m.getValues() == before && m.getRows() == 1 && m.getNnzs() == 1);
    return;
  } catch (const std::bad_alloc&) {
    QUARN_FUZZ_ASSERT(m.getValues() == before && m.getRows() == 1 && m.getNnzs() == 1);
    return;
  }
  fuzz::checkCsr(m);
  long long rows = 0, cols = 0;
  QUARN_FUZZ_ASSERT(fuzz::declaredSizes(input, rows, cols));
  QUARN_FUZZ_ASSERT(m.getRows() == rows && m.getCols() == cols);
}

}  // namespace
}  // namespace quarn

QUARN_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  setenv("QUARN_STRICT_MATRIX_MARKET", data[0] & 1 ? "1" : "0", 1);
  const std::string input = quarn::fuzz::text(data + 1, size - 1);
  if (quarn::fuzz::rowOffsetsBeyondBudget(input)) return 0;
  quarn::readInto<double>(input);
  quarn::readInto<quarn::Complex<double>>(input);
  return 0;
}
