/*
 * Checks how CrossData keeps a host copy and a device copy apart. Writes through device_data reach
 * host_data only when toHost runs, and toHost takes the device copy's shape. On Device(0, 0) the
 * two copies start as distinct buffers, but after toHost, later device writes show on the host. On
 * Device(0, 1), toHost copies each time it is called.
 */
#include "mat/CrossData.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernels/BlasOps.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

// The device table is built once for the executable (common/InitDevices.cpp).
class CrossDataTest : public test::DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(CrossDataTest);

// Reads element 0 of the host copy with no transfer, so it shows only what the constructor or the
// last toHost put there.
int hostValue(const CrossData<int>& c) { return c.host_data.getData()[0]; }

TEST_P(CrossDataTest, DeviceValueReachesTheHostOnlyThroughToHost) {
  CrossData<int> counter(device(), 0);
  BlasOps<int, int>::fill(device(), 1, 7, counter.device_data.getData());  // a kernel updates it
  EXPECT_EQ(hostValue(counter), 0);
  counter.toHost();
  EXPECT_EQ(hostValue(counter), 7);
}

TEST(CrossDataHostTest, OnTheHostItselfToHostSharesTheMatrix) {
  CrossData<int> counter(Device(0, 0), 5);
  // Before toHost the two copies are separate buffers that both hold the constructor's value 5.
  EXPECT_NE(counter.host_data.getData(), counter.device_data.getData());
  EXPECT_EQ(hostValue(counter), 5);
  EXPECT_EQ(counter.device_data.getData()[0], 5);
  counter.toHost();
  counter.device_data.getData()[0] = 9;
  EXPECT_EQ(hostValue(counter), 9);
}

// Host id 1 is not treated as the host itself, so the write of 9 stays on the device until the
// second toHost copies it.
TEST(CrossDataHostTest, AnotherHostIdCopiesInsteadOfSharing) {
  CrossData<int> counter(Device(0, 1), 5);
  counter.toHost();
  counter.device_data.getData()[0] = 9;
  EXPECT_EQ(hostValue(counter), 5);
  counter.toHost();
  EXPECT_EQ(hostValue(counter), 9);
}

TEST_P(CrossDataTest, ToHostFollowsTheShapeOfTheDeviceCopy) {
  CrossData<int> counter(device(), 0);
  counter.device_data.create(3, 1, device());
  BlasOps<int, int>::fill(device(), 3, 4, counter.device_data.getData());
  counter.toHost();
  ASSERT_EQ(counter.host_data.getRows(), 3);
  ASSERT_EQ(counter.host_data.getCols(), 1);
  const int* h = counter.host_data.getData();
  EXPECT_EQ(std::vector<int>(h, h + 3), (std::vector<int>{4, 4, 4}));
}

}  // namespace
}  // namespace quarn
