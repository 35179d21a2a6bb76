// Builds the device table once for a test executable whose kernels run on GPUs.
#include <gtest/gtest.h>

#include "utils/Device.h"

namespace {

class DeviceTableEnvironment : public testing::Environment {
 public:
  void SetUp() override { quarn::Device::initialize(); }
  void TearDown() override { quarn::Device::finalize(); }
};

const testing::Environment* const kDeviceTable =
    testing::AddGlobalTestEnvironment(new DeviceTableEnvironment);

}  // namespace
