// The simulator's device memory at the scale of a multigrid hierarchy: kernels
// open only what they touch, buffers end against a guard page, running out of
// mappings is a failed allocation, and two host threads may launch at once.
// The tests run with QUARN_SIM_GPUS=2 and skip without two simulated GPUs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "utils/cuda_api.h"
#include "utils/SimGpusTest.h"

namespace {

class GpuSimMemory : public quarn::test::SimGpusTest {
 protected:
  void TearDown() override {
    for (void* p : buffers_) cudaFree(p);
  }

  // `n` live device buffers of `bytes` each, freed after the test.
  std::vector<int*> allocate(std::size_t n, std::size_t bytes) {
    std::vector<int*> out(n);
    for (int*& p : out) {
      EXPECT_EQ(cudaMalloc(&p, bytes), cudaSuccess);
      buffers_.push_back(p);
    }
    return out;
  }

  template <class Body>
  static cudaError_t runOneThread(Body body) {
    return quarn::gpusim::launch(dim3(1), dim3(1), 0, nullptr, body);
  }

 private:
  std::vector<void*> buffers_;
};
using GpuSimMemoryDeathTest = GpuSimMemory;

TEST_F(GpuSimMemoryDeathTest, KernelWritingPastThePaddingDies) {
  // 4 ints take one 256-byte unit: d[0..63] are the allocation's, d[64] is on
  // the guard page.
  int* d = allocate(1, 4 * sizeof(int))[0];
  EXPECT_EQ(runOneThread([=] { d[63] = 1; }), cudaSuccess);
  EXPECT_DEATH(runOneThread([=] { d[64] = 1; }), "");
  EXPECT_DEATH(runOneThread([=] { volatile int v = d[64]; (void)v; }), "");
  // A larger buffer that is not a multiple of 256 bytes ends on the same bound.
  int* e = allocate(1, 1000 * sizeof(int))[0];
  EXPECT_EQ(runOneThread([=] { e[1023] = 1; }), cudaSuccess);
  EXPECT_DEATH(runOneThread([=] { e[1024] = 1; }), "");
}

TEST_F(GpuSimMemoryDeathTest, KernelOpensWhatItTouchesAndTheHostStillCannot) {
  std::vector<int*> live = allocate(1000, 64);
  int* a = live[17];
  int* b = live[900];
  ASSERT_EQ(runOneThread([=] {
              a[0] = 5;
              b[15] = a[0] + 1;
              a[1] = b[15];  // touching an open buffer again opens nothing more
            }),
            cudaSuccess);
  EXPECT_EQ(quarn::gpusim::counters().openedByLastLaunch, 2);
  int out = 0;
  ASSERT_EQ(cudaMemcpy(&out, a + 1, sizeof out, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out, 6);
  ASSERT_EQ(runOneThread([] {}), cudaSuccess);
  EXPECT_EQ(quarn::gpusim::counters().openedByLastLaunch, 0);

  // What the kernel opened is closed again once it returns.
  EXPECT_DEATH({ volatile int v = *a; (void)v; }, "");
  EXPECT_DEATH({ b[15] = 1; }, "");
}

TEST_F(GpuSimMemoryDeathTest, KernelTouchingAFreedBufferDies) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
  ASSERT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_DEATH(runOneThread([=] { d[0] = 1; }), "");
}

TEST_F(GpuSimMemoryDeathTest, FreeingInsideAKernelClosesNothingElse) {
  // A buffer opened and freed by the same kernel must not confuse its end,
  // even when a new buffer takes the freed address.
  std::vector<int*> live = allocate(2, 64);
  int* victim = nullptr;
  ASSERT_EQ(cudaMalloc(&victim, 64), cudaSuccess);
  int* reborn = nullptr;
  ASSERT_EQ(runOneThread([&] {
              victim[0] = 1;
              live[0][0] = 2;
              cudaFree(victim);
              cudaMalloc(&reborn, 64);
            }),
            cudaSuccess);
  EXPECT_EQ(quarn::gpusim::counters().openedByLastLaunch, 2);
  EXPECT_EQ(runOneThread([=] { reborn[0] = 3; }), cudaSuccess);
  EXPECT_DEATH({ live[0][0] = 1; }, "");
  EXPECT_DEATH({ reborn[0] = 1; }, "");
  cudaFree(reborn);
}

// The size of this process's address space, in bytes.
rlim_t addressSpaceInUse() {
  long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::abort();
  std::fclose(statm);
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Runs in a child process, with the address space capped a little above what
// is in use: the allocation that no longer fits fails, nothing crashes, and
// freeing makes room again.
void allocateUntilTheAddressSpaceRunsOut() {
  constexpr std::size_t kBuffer = 64 << 20;
  const rlimit cap{addressSpaceInUse() + 4 * kBuffer, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
  std::vector<void*> held;
  held.reserve(64);
  cudaError_t e = cudaSuccess;
  while (held.size() < 64) {
    void* p = nullptr;
    e = cudaMalloc(&p, kBuffer);
    if (e != cudaSuccess) break;
    held.push_back(p);
  }
  if (e != cudaErrorMemoryAllocation || held.empty() || held.size() > 4) std::_Exit(3);
  if (cudaGetLastError() != cudaErrorMemoryAllocation) std::_Exit(4);
  for (void* p : held) cudaFree(p);
  void* again = nullptr;
  if (cudaMalloc(&again, kBuffer) != cudaSuccess || cudaFree(again) != cudaSuccess) std::_Exit(5);
  std::_Exit(0);
}

TEST_F(GpuSimMemoryDeathTest, RunningOutOfAddressSpaceFailsTheAllocation) {
  EXPECT_EXIT(allocateUntilTheAddressSpaceRunsOut(), ::testing::ExitedWithCode(0), "");
}

TEST_F(GpuSimMemory, TwoThreadsLaunchOnTwoDevicesAtOnce) {
  constexpr int kRounds = 300, kLength = 64;
  // Each thread owns its buffers on its own device; both open and close them
  // through the one fault handler, interleaved.
  auto work = [](int device, bool* right) {
    *right = cudaSetDevice(device) == cudaSuccess;
    int *x = nullptr, *y = nullptr;
    *right = *right && cudaMalloc(&x, kLength * sizeof(int)) == cudaSuccess &&
             cudaMalloc(&y, kLength * sizeof(int)) == cudaSuccess;
    for (int round = 0; round < kRounds && *right; ++round) {
      const int shift = 1000 * device + round;
      const cudaError_t e = quarn::gpusim::launch(dim3(2), dim3(kLength / 2), 0, nullptr, [=] {
        const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
        x[i] = static_cast<int>(i) + shift;
        y[i] = 2 * x[i];
      });
      int out[kLength] = {};
      *right = e == cudaSuccess && cudaMemcpy(out, y, sizeof out, cudaMemcpyDeviceToHost) == cudaSuccess;
      for (int i = 0; i < kLength && *right; ++i) *right = out[i] == 2 * (i + shift);
    }
    cudaFree(x);
    cudaFree(y);
  };
  bool right0 = false, right1 = false;
  std::thread t0(work, 0, &right0), t1(work, 1, &right1);
  t0.join();
  t1.join();
  EXPECT_TRUE(right0);
  EXPECT_TRUE(right1);
}

}  // namespace
