// The CUDA runtime simulator: the runtime semantics the library relies on, its
// strict device memory and its test hooks. The tests run with QUARN_SIM_GPUS=2
// and skip without two simulated GPUs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/InChildProcess.h"
#include "utils/Device.h"
#include "utils/Parallel.h"
#include "utils/cuda_api.h"
#include "utils/SimGpusTest.h"

namespace {

using quarn::gpusim::counters;

using GpuSim = quarn::test::SimGpusTest;
using GpuSimDeathTest = GpuSim;

// The simulated GPU count is the value of `QUARN_SIM_GPUS`.
TEST_F(GpuSim, DevicesComeFromTheEnvironmentAndAreChosenPerThread) {
  int count = -1;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, std::atoi(std::getenv("QUARN_SIM_GPUS")));

  // With two simulated GPUs, ordinal 2 is past the end. Peeking reads the last error without
  // clearing it; getting it clears it.
  EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading the last error clears it";
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidDevice), "invalid device ordinal");

  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  int other = -1;
  // The device is chosen per host thread. A new thread sees 0 although this thread chose 1.
  std::thread([&] { cudaGetDevice(&other); }).join();
  int mine = -1;
  cudaGetDevice(&mine);
  EXPECT_EQ(mine, 1);
  EXPECT_EQ(other, 0) << "a new host thread starts on device 0";
}

TEST_F(GpuSim, CopiesRoundTripAndCheckTheKindAgainstThePointers) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(int)), cudaSuccess);
  // Addresses inside the 16-byte allocation, up to `d + 3`, count as device memory; `d + 4` is one
  // past the end.
  EXPECT_TRUE(quarn::gpusim::isDevicePointer(d));
  EXPECT_TRUE(quarn::gpusim::isDevicePointer(d + 3));
  EXPECT_FALSE(quarn::gpusim::isDevicePointer(d + 4));

  const int in[4] = {1, 2, 3, 4};
  int out[4] = {};
  EXPECT_EQ(cudaMemcpy(d, in, sizeof in, cudaMemcpyHostToDevice), cudaSuccess);
  // `cudaMemcpyDefault` takes the direction from the pointers. The async copy on the null stream
  // has finished by return, since `out` is checked at once.
  EXPECT_EQ(cudaMemcpyAsync(out, d, sizeof out, cudaMemcpyDefault, nullptr), cudaSuccess);
  EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(in, in + 4));

  // Each row is a copy the real runtime refuses.
  const std::tuple<void*, const void*, size_t, cudaMemcpyKind> refused[] = {
      {out, d, sizeof out, cudaMemcpyHostToDevice},   // source is device memory
      {d, in, sizeof in, cudaMemcpyDeviceToHost},     // destination is device memory
      {d, in, sizeof in, cudaMemcpyDeviceToDevice},   // source is host memory
      {d + 1, in, sizeof in, cudaMemcpyHostToDevice},  // runs past the allocation
  };
  for (const auto& [dst, src, n, kind] : refused) {
    EXPECT_EQ(cudaMemcpy(dst, src, n, kind), cudaErrorInvalidValue) << "kind " << kind;
    // Each refusal sets the last error; clearing it keeps the later checks clean.
    cudaGetLastError();
  }
  // Only the two successful copies are counted; the four refused ones are not.
  EXPECT_EQ(counters().copies, 2);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  // A second free of the same pointer is refused and not counted, so `frees` stays 1.
  EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue) << "double free";
  cudaGetLastError();
  EXPECT_EQ(counters().allocations, 1);
  EXPECT_EQ(counters().frees, 1);
}

TEST_F(GpuSim, ZeroBytesAllocateNothing) {
  // `p` starts non-null so the test sees `cudaMalloc` write null for zero bytes.
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  // A zero-byte request is not counted as an allocation.
  EXPECT_EQ(counters().allocations, 0);
}

TEST_F(GpuSimDeathTest, HostCodeCannotTouchDeviceMemory) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
  // Host code cannot touch device memory, so a read or a write kills the process.
  EXPECT_DEATH({ volatile int v = *d; (void)v; }, "");
  EXPECT_DEATH({ *d = 1; }, "");
  cudaFree(d);
}

TEST_F(GpuSim, LaunchRunsEveryThreadInBlockOrderWithItsBuiltins) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 6 * sizeof(int)), cudaSuccess);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);

  std::vector<std::vector<unsigned>> seen;
  ASSERT_EQ(quarn::gpusim::launch(dim3(2), dim3(3), 0, stream,
                                  [&] {
                                    // The kernel body runs once per simulated thread, with
                                    // `blockIdx`, `threadIdx`, `blockDim` and `gridDim` set for
                                    // that thread.
                                    seen.push_back({blockIdx.x, threadIdx.x, blockDim.x, gridDim.x});
                                    d[blockIdx.x * blockDim.x + threadIdx.x] = 10 * blockIdx.x + threadIdx.x;
                                  }),
            cudaSuccess);
  // Each entry is {blockIdx.x, threadIdx.x, blockDim.x, gridDim.x}. Blocks run in order, and
  // threads within a block run in order.
  const std::vector<std::vector<unsigned>> order = {{0, 0, 3, 2}, {0, 1, 3, 2}, {0, 2, 3, 2},
                                                    {1, 0, 3, 2}, {1, 1, 3, 2}, {1, 2, 3, 2}};
  EXPECT_EQ(seen, order);
  int out[6] = {};
  ASSERT_EQ(cudaMemcpy(out, d, sizeof out, cudaMemcpyDeviceToHost), cudaSuccess);
  // Thread t of block k writes 10k + t at index 3k + t. For example, block 1 thread 2 writes 12 at
  // index 5.
  EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{0, 1, 2, 10, 11, 12}));
  EXPECT_EQ(counters().launches, 1);
  EXPECT_EQ(quarn::gpusim::lastLaunch().stream, stream);

  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(counters().synchronizations, 1);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  // Once destroyed, a stream is an invalid handle for synchronization.
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
  cudaFree(d);
}

TEST_F(GpuSim, RefusedLaunchesRunNothingAndSetTheLastError) {
  cudaStream_t dead = nullptr;
  ASSERT_EQ(cudaStreamCreate(&dead), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(dead), cudaSuccess);

  struct Case {
    dim3 grid, block;
    cudaStream_t stream;
    bool inject;
    cudaError_t expected;
  };
  // A block of 1025 threads and a grid of 0 are refused. So is 32 x 32 x 2, since its product of
  // 2048 threads exceeds 1024. A destroyed stream and an injected failure are refused too.
  const Case cases[] = {
      {dim3(1), dim3(1025), nullptr, false, cudaErrorInvalidConfiguration},
      {dim3(0), dim3(1), nullptr, false, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(32, 32, 2), nullptr, false, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(1), dead, false, cudaErrorInvalidResourceHandle},
      {dim3(1), dim3(1), nullptr, true, cudaErrorLaunchFailure},
  };
  for (const Case& c : cases) {
    if (c.inject) quarn::gpusim::failNextLaunch();
    int calls = 0;
    EXPECT_EQ(quarn::gpusim::launch(c.grid, c.block, 0, c.stream, [&] { ++calls; }), c.expected);
    // A refused launch runs no thread and is not counted as a launch.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(cudaGetLastError(), c.expected);
  }
  EXPECT_EQ(counters().launches, 0);
  int calls = 0;
  EXPECT_EQ(quarn::gpusim::launch(dim3(1), dim3(1), 0, nullptr, [&] { ++calls; }), cudaSuccess)
      << "an injected failure is used up by one launch";
  EXPECT_EQ(calls, 1);
}

TEST_F(GpuSim, InjectedAllocationFailureHitsOnlyTheNextAllocation) {
  quarn::gpusim::failNextAllocation();
  void* p = reinterpret_cast<void*>(0x1);
  // The injected failure writes null into `p` and sets the last error. The next allocation
  // succeeds, and only that one is counted.
  EXPECT_EQ(cudaMallocAsync(&p, 64, nullptr), cudaErrorMemoryAllocation);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  ASSERT_EQ(cudaMallocAsync(&p, 64, nullptr), cudaSuccess);
  EXPECT_EQ(cudaFreeAsync(p, nullptr), cudaSuccess);
  EXPECT_EQ(counters().allocations, 1);
}

// A QUARN_SIM_GPUS that is not a device count is refused by every runtime call
// that needs the count, with an exception naming it, which the device table's
// set-up passes on leaving nothing set up: a second attempt fails alike, and
// once the variable is mended the table is built whole. In a child process,
// whose environment and count may change.
TEST(GpuSimDeviceCount, MalformedValuesThrowOutOfTheDeviceTable) {
  using quarn::Device;
  // Every value is refused whole. "1e3" and "2 " start with digits, and "99999999999999999999"
  // overflows.
  for (const char* value : {"abc", "-1", "1e3", "100000", "99999999999999999999", "2 "}) {
    SCOPED_TRACE(value);
    // A child process keeps `setenv` and the reread count out of the parent's later tests.
    quarn::test::inChildProcess([value] {
      Device::finalize();  // its streams would belong to devices about to go
      setenv("QUARN_SIM_GPUS", value, 1);
      // The simulator sees the new variable only after this reread.
      quarn::gpusim::rereadDeviceCount();
      const std::string message = std::string("QUARN_SIM_GPUS must be a device count, got '") + value + "'";
      // Each failed `initialize` leaves nothing initialized and the table empty, so the second
      // attempt fails the same way.
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          Device::initialize();
          ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
          EXPECT_EQ(e.what(), message);
        }
        EXPECT_FALSE(quarn::spm::is_initialized());
        EXPECT_TRUE(Device::getDeviceInfoMap().empty());
      }
      int count = -1;
      EXPECT_THROW(cudaGetDeviceCount(&count), std::invalid_argument);
      // With one GPU, the table has two entries, host and cuda:0, and builds without another
      // reread.
      setenv("QUARN_SIM_GPUS", "1", 1);
      Device::initialize();
      EXPECT_EQ(Device::getDeviceInfoMap().size(), 2u);
      EXPECT_TRUE(Device(Device::kCuda, 0).getDeviceInfo().backend);
      Device::finalize();
    });
  }
}

}  // namespace
