// The fixture of the simulator's own tests: they need two simulated GPUs
// (QUARN_SIM_GPUS=2, as ctest sets it) and skip without them; each starts on
// GPU 0 with the counters at zero.
#pragma once

#include <gtest/gtest.h>

#include "utils/cuda_api.h"

namespace quarn {
namespace test {

class SimGpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int count = 0;
    cudaGetDeviceCount(&count);
    cudaGetLastError();
    if (count < 2) GTEST_SKIP() << "needs two simulated GPUs (QUARN_SIM_GPUS=2)";
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    gpusim::resetCounters();
  }
};

}  // namespace test
}  // namespace quarn
