// Reading and overwriting single stored entries of the CSR matrix.
#include <gtest/gtest.h>

#include <vector>

#include "common/GpuWork.h"
#include "common/TestDevices.h"
#include "kernels/Complex.h"
#include "mat/CSRMatrix.h"
#include "mat/CSRMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

using C = Complex<float>;

TEST(CSRMatrixElements, ReadAndWriteStoredEntries) {
  const struct {
    int i, j;
    bool found;
    C value;  // what a read gives
  } cases[] = {
      {0, 2, true, C(1, 1)},                                           // the first of column 2 twice in row 0
      {0, 0, true, C(3, 0)},  {0, 1, false, C()}, {1, 0, false, C()},  // an empty row
      {2, 3, true, C(0, -4)}, {2, 9, false, C()},                      // a column outside the matrix
      {-1, 0, false, C()},                                             // rows outside: the kernel answers, nothing read
      {3, 0, false, C()},
  };
  // 3 x 4: row 0 {(2, 1+i), (0, 3), (2, 5)}, row 1 empty, row 2 {(3, -4i)}.
  const auto make = [](const Device& device) {
    return makeCsr<C>(3, 4, {0, 3, 3, 4}, {2, 0, 2, 3}, {C(1, 1), C(3, 0), C(5, 0), C(0, -4)}, device);
  };
  for (const Device& device : Device::getAllDevices()) {
    const CSR<C> m = make(device);
    for (const auto& c : cases) {
      SCOPED_TRACE(device.getString() + " (" + std::to_string(c.i) + ", " + std::to_string(c.j) + ")");
      bool found = !c.found;
      EXPECT_EQ(m.getElementValue(c.i, c.j, &found), c.value);
      EXPECT_EQ(found, c.found);
      EXPECT_EQ(m.getElementValue(c.i, c.j), c.value) << "found may be null";
      CSR<C> w = make(device);
      const auto before = host(w);
      EXPECT_EQ(w.setElementValue(c.i, c.j, C(7, 7)), c.found);
      if (!c.found) {
        EXPECT_EQ(host(w), before) << "nothing changes";
        continue;
      }
      EXPECT_EQ(w.getElementValue(c.i, c.j), C(7, 7));
      auto changed = before;
      for (int k = before.rowPtr[c.i]; k < before.rowPtr[c.i + 1]; ++k) {
        if (before.col[k] == c.j) {
          changed.val[k] = C(7, 7);
          break;  // only the first copy
        }
      }
      EXPECT_EQ(host(w), changed);
    }
  }
}

TEST(CSRMatrixElements, WithoutEntriesNothingIsFound) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    CSR<double> m;
    m.create(3, 3, 0, device);  // its row pointer was never written
    bool found = true;
    test::resetGpuWork();
    EXPECT_EQ(m.getElementValue(1, 1, &found), 0.0);
    EXPECT_FALSE(found);
    EXPECT_FALSE(m.setElementValue(1, 1, 2.0));
    if (test::countsGpuWork(device)) EXPECT_EQ(test::gpuWork().launches, 0);
  }
}

}  // namespace
}  // namespace quarn
