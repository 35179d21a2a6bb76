// What every fuzz target shares: the device table, the input as a stream, and
// the checks a caller relies on after a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <string>

#include "mat/CSRMatrix.h"
#include "utils/Device.h"

namespace quarn {
namespace fuzz {

// Aborts with a message, which libFuzzer records as a crash with its input.
#define QUARN_FUZZ_ASSERT(cond)                                                        \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "fuzz invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

inline std::string text(const uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The first size-line numbers of a Matrix Market text (the first line that is
// neither empty nor a comment), as the readers see them; false without one.
inline bool declaredSizes(const std::string& input, long long& rows, long long& cols) {
  std::istringstream is(input);
  std::string line;
  while (std::getline(is, line)) {
    if (line.empty() || line[0] == '%') continue;
    std::istringstream numbers(line);
    rows = 0, cols = 1;
    numbers >> rows >> cols;
    return true;
  }
  return false;
}

// True when the declared rows need more than 4 MB of row offsets (4 bytes a
// row, by design) and may be accepted: such inputs are skipped, as they cost
// the campaign time and memory in proportion to a number, not to the text (the
// corpus keeps a million-row input, the tests read 10^7 rows). Row counts from
// INT_MAX on are refused before any allocation and stay in.
inline bool rowOffsetsBeyondBudget(const std::string& input) {
  long long rows = 0, cols = 0;
  return declaredSizes(input, rows, cols) && rows > (1LL << 20) && rows < 2147483647LL;
}

// A host CSR matrix as its users rely on it: row offsets from 0 rising to nnz,
// every column inside the matrix.
template <class Value>
void checkCsr(const CSRMatrixT<Value, int>& m) {
  QUARN_FUZZ_ASSERT(m.getRows() >= 0 && m.getCols() >= 0 && m.getNnzs() >= 0);
  QUARN_FUZZ_ASSERT(m.getDevice() == Device(0, 0));
  if (m.getRows() == 0) return;
  const int* rowPtr = m.getRowPtr();
  QUARN_FUZZ_ASSERT(rowPtr != nullptr && rowPtr[0] == 0 && rowPtr[m.getRows()] == m.getNnzs());
  for (int i = 0; i < m.getRows(); ++i) {
    QUARN_FUZZ_ASSERT(rowPtr[i] <= rowPtr[i + 1]);
    for (int p = rowPtr[i]; p < rowPtr[i + 1]; ++p) {
      QUARN_FUZZ_ASSERT(0 <= m.getColIdx()[p] && m.getColIdx()[p] < m.getCols());
    }
  }
}

}  // namespace fuzz
}  // namespace quarn

// The device table, once per fuzzing process.
#define QUARN_FUZZ_INITIALIZE                                          \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                 \
    quarn::Device::initialize();                                       \
    return 0;                                                          \
  }
