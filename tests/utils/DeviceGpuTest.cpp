// The GPU half of devices and the device table: raw memory on GPUs, one stream
// per GPU. Runs on the simulated GPUs of the sim build; skipped without a GPU.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "common/TestDevices.h"
#include "utils/Device.h"
#include "utils/Parallel.h"

namespace quarn {
namespace {

// Skips when `test::haveGpu()` is false. `TearDown` finalizes, so each test leaves the device
// table torn down.
class DeviceGpu : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  }
  void TearDown() override { Device::finalize(); }
};

TEST_F(DeviceGpu, RawMemoryMovesBetweenHostAndGpus) {
  // `gpu1` is cuda:1 only when more than two devices are listed (the host plus two GPUs).
  // Otherwise it is cuda:0 again, and the device-to-device hop runs on one GPU.
  const Device host(0, 0), gpu0(1, 0), gpu1(1, Device::getAllDevices().size() > 2 ? 1 : 0);
  const std::vector<double> in = {1.5, -2, 3e300, 0};
  const std::size_t bytes = in.size() * sizeof(double);

  void* a = gpu0.rawMalloc(bytes);
  void* b = gpu1.rawMalloc(bytes);
  ASSERT_NE(a, nullptr);
  // The copies chain from host to `gpu0`, to `gpu1`, and back to host. `out` equals `in` only if
  // every hop moves all 32 bytes.
  Device(host).rawCopyTo(bytes, in.data(), gpu0, a);  // host to device
  Device(gpu0).rawCopyTo(bytes, a, gpu1, b);          // device to device
  std::vector<double> out(in.size());
  Device(gpu1).rawCopyTo(bytes, b, host, out.data());  // device to host
  EXPECT_EQ(out, in);

  // Allocating zero bytes yields null, and freeing null must be accepted.
  EXPECT_EQ(gpu0.rawMalloc(0), nullptr);
  gpu0.rawFree(a);
  gpu1.rawFree(b);
  gpu0.rawFree(nullptr);
}

TEST_F(DeviceGpu, EachGpuHasItsOwnStreamAndANewOneAfterRestart) {
  Device::initialize();
  const std::vector<Device> all = Device::getAllDevices();
  std::set<cudaStream_t> streams;
  // Index 0 is the host, which has no stream, so the loop starts at 1.
  for (std::size_t d = 1; d < all.size(); ++d) {
    const Device::DeviceInfo info = all[d].getDeviceInfo();
    ASSERT_TRUE(info.backend) << all[d].getString();
    const auto* space = static_cast<spm::Cuda*>(info.backend.get());
    EXPECT_EQ(space->stream, info.stream);
    EXPECT_EQ(space->device_id, all[d].id);
    EXPECT_TRUE(space->owns_stream);
    EXPECT_NE(info.stream, nullptr);
    streams.insert(info.stream);
  }
  // Equal stream handles would collapse in the set, so its size proves the streams are distinct.
  EXPECT_EQ(streams.size(), all.size() - 1) << "one distinct stream per GPU";

  const cudaStream_t before = Device(1, 0).getDeviceInfo().stream;
  Device::finalize();
  Device::initialize();
  // A finalize followed by an initialize must hand the GPU a new stream rather than keep the old
  // handle.
  EXPECT_NE(Device(1, 0).getDeviceInfo().stream, before);
}

TEST(DeviceGpuDeathTest, FailedGpuAllocationNamesDeviceAndSize) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
#if defined(QUARN_GPU_SIM)
  EXPECT_DEATH(
      {
        gpusim::failNextAllocation();
        Device(1, 0).rawMalloc(4096);
      },
      "cannot allocate 4096 bytes on cuda:0: cudaMalloc failed: out of memory");
#endif
  // Id 99 is refused by `cudaSetDevice`. The parentheses are escaped because the message is
  // matched as a regular expression.
  EXPECT_DEATH(Device(1, 99).rawMalloc(8), "cudaSetDevice\\(id\\) failed: invalid device ordinal");
}

}  // namespace
}  // namespace quarn
