// The complex value text, read from a stream value after value. The first byte
// selects the strict switch; the rest is the text.
#include <cstdlib>
#include <sstream>

#include "FuzzTarget.h"
#include "kernels/ComplexText.h"

QUARN_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  setenv("QUARN_STRICT_MATRIX_MARKET", data[0] & 1 ? "1" : "0", 1);
  std::istringstream is(quarn::fuzz::text(data + 1, size - 1));
  for (;;) {
    const quarn::Complex<double> sentinel(-7.25, 3.5);
    quarn::Complex<double> z = sentinel;
    const std::streampos before = is.tellg();
    if (!(is >> z)) {
      // A failed read leaves the value as it was.
      QUARN_FUZZ_ASSERT(z.re == sentinel.re && z.im == sentinel.im);
      break;
    }
    QUARN_FUZZ_ASSERT(is.tellg() == std::streampos(-1) || is.tellg() > before);  // every value consumes text
  }
  return 0;
}
