// Matrix Market coordinate text into the distributed CSR matrix. The first byte
// selects the strict switch; the rest is the text.
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "FuzzTarget.h"
#include "kernels/Complex.h"
#include "mat/ParCSRMatrix.h"

namespace quarn {
namespace {

template <class Value>
void readInto(const std::string& input) {
  ParCSRMatrixT<Value, long, int> m;
  // Sizes 2 by 3 are set before the load so that a refused input can be checked to leave them
  // untouched; both catch branches assert exactly these numbers.
  m.create(2, 3, Device(0, 0), ParCSRMatrixT<Value, long, int>::kWorldComm);
  std::istringstream is(input);
  try {
    m.loadFromStream(is);
  } catch (const std::runtime_error&) {
    QUARN_FUZZ_ASSERT(m.getRows() == 2 && m.getCols() == 3);
    return;
  } catch (const std::bad_alloc&) {
    QUARN_FUZZ_ASSERT(m.getRows() == 2 && m.getCols() == 3);
    return;
  }
  // A load that returns must have taken its sizes from the first size line as declaredSizes reads
  // it: a size line "5 7 3" must give 5 rows and 7 columns.
  long long rows = 0, cols = 0;
  QUARN_FUZZ_ASSERT(fuzz::declaredSizes(input, rows, cols));
  QUARN_FUZZ_ASSERT(m.getRows() == rows && m.getCols() == cols);
  QUARN_FUZZ_ASSERT(m.getNnzs() >= 0);
}

}  // namespace
}  // namespace quarn

QUARN_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  setenv("QUARN_STRICT_MATRIX_MARKET", data[0] & 1 ? "1" : "0", 1);
  const std::string input = quarn::fuzz::text(data + 1, size - 1);
  // Declared row counts above 2^20 and below INT_MAX end the run before either read.
  if (quarn::fuzz::rowOffsetsBeyondBudget(input)) return 0;
  quarn::readInto<double>(input);
  quarn::readInto<quarn::Complex<double>>(input);
  return 0;
}
