#include "kernels/BlasOps.h"

#include <gtest/gtest.h>

#include <vector>

#include <unistd.h>

#include "common/DeviceArray.h"
#include "common/TestDevices.h"

namespace quarn {
namespace {

using test::DeviceArray;
using IntOps = BlasOps<int, int>;

TEST(BlasOpsFrame, FillWritesExactlyTheFirstNElementsOnEveryDevice) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    struct Case {
      int n;
      std::vector<int> expected;
    };
    const Case cases[] = {{3, {7, 7, 7, 0}}, {4, {7, 7, 7, 7}}, {0, {0, 0, 0, 0}}, {-5, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
      DeviceArray<int> x(device, 4, 0);
      BlasOps<int, int>::fill(device, c.n, 7, x.data());
      EXPECT_EQ(x.toHost(), c.expected) << "n=" << c.n;
    }
  }
}

TEST(BlasOpsFrame, HostIdIsIgnoredAndDevicesWithoutBackendDoNothing) {
  std::vector<long> x(3, 0);
  BlasOps<long, long>::fill(Device(0, 3), 3, 2L, x.data());
  EXPECT_EQ(x, std::vector<long>(3, 2L));
  BlasOps<long, long>::fill(Device(2, 0), 3, 9L, x.data());  // hip: no backend
  BlasOps<long, long>::fill(Device(7, 0), 3, 9L, x.data());  // unknown type
  EXPECT_EQ(x, std::vector<long>(3, 2L));
}

TEST(BlasOpsFrameDeathTest, GpuMissingFromTheDeviceTableIsFatal) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  DeviceArray<int> x(Device(1, 0), 1, 0);
  EXPECT_DEATH(
      {
        dup2(2, 1);  // the lookup's line goes to standard output
        Device::finalize();
        IntOps::fill(Device(1, 0), 1, 7, x.data());
      },
      "can not get dev info for: cuda\n(.|\n)*no execution space for cuda:0");
  EXPECT_DEATH(IntOps::fill(Device(1, 42), 1, 7, x.data()),
               "cudaSetDevice\\(device.id\\) failed: invalid device ordinal");
}

}  // namespace
}  // namespace quarn
