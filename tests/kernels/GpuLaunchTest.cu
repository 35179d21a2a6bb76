// The GPU launch layer: parallel-for, the kernel entry's work partition,
// single-task launches and reductions, run on the first (simulated) GPU.
#include "kernels/GpuLaunch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <vector>

#include <unistd.h>

#include "common/DeviceArray.h"
#include "common/GpuWork.h"
#include "common/TestDevices.h"

namespace quarn {
namespace launch_test {

using test::DeviceArray;

// The global thread number, as seen by a kernel body.
QUARN_HOST_DEVICE inline int threadNumber() {
#if defined(__CUDA_ARCH__) || defined(QUARN_GPU_SIM)
  return static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
#else
  return -1;
#endif
}

spm::Cuda& gpuSpace() {
  const Device gpu(1, 0);
  QUARN_CUDA_CHECK(cudaSetDevice(gpu.id));
  return *static_cast<spm::Cuda*>(gpu.getDeviceInfo().backend.get());
}

// Kernel bodies live in free functions: nvcc does not allow device lambdas in
// test bodies. Each records, per offset from `base`, how often it was called and
// by which thread.
template <class Index>
void recordParallelFor(long begin, long end, int* hits, int* thread) {
  spm::parallel_for(spm::RangePolicy<spm::Cuda>(&gpuSpace(), begin, end), QUARN_LAMBDA(Index i) {
    hits[i - begin] += 1;
    thread[i - begin] = threadNumber();
  });
}

template <class Index>
void recordKernelEntry(long workers, long begin, long end, long base, int* hits, int* thread) {
  auto body = QUARN_LAMBDA(Index i) {
    hits[i - base] += 1;
    thread[i - base] = threadNumber();
  };
  const long blocks = (std::max(workers, 1L) + spm::kThreadsPerBlock - 1) / spm::kThreadsPerBlock;
  spm::launchKernel("spmKernelFor", &spm::spmKernelFor<decltype(body)>, dim3(blocks),
                    dim3(spm::kThreadsPerBlock), gpuSpace().stream, workers, begin, end, body);
  QUARN_CUDA_CHECK(cudaStreamSynchronize(gpuSpace().stream));
}

void recordSingleTask(int* hits, int* thread) {
  spm::parallel_single(gpuSpace(), QUARN_LAMBDA(int i) {
    hits[i] += 1;
    thread[i] = threadNumber();
  });
}

// Sums the indices of [begin, end) and records which worker took each one.
long sumIndices(long begin, long end, int* worker) {
  long sum = -1;
  spm::parallel_reduce(spm::RangePolicy<spm::Cuda>(&gpuSpace(), begin, end),
                       QUARN_LAMBDA(long i, long& acc) {
                         acc += i;
                         worker[i - begin] = threadNumber();
                       },
                       spm::Sum<long, spm::Cuda>{&sum, 0});
  return sum;
}

double maxOf(const double* x, long n, double init) {
  double result = 0;
  spm::parallel_reduce(spm::RangePolicy<spm::Cuda>(&gpuSpace(), 0, n),
                       QUARN_LAMBDA(long i, double& acc) { acc = x[i] > acc ? x[i] : acc; },
                       spm::Max<double, spm::Cuda>{&result, init});
  return result;
}

// The same reduction body on either space: the sum of i * x[i] and the largest x[i].
template <class Space>
long weightedSum(Space& space, const long* x, long n) {
  long sum = 0;
  spm::parallel_reduce(spm::RangePolicy<Space>(&space, 0, n),
                       QUARN_LAMBDA(int i, long& acc) { acc += i * x[i]; }, spm::Sum<long, Space>{&sum, 0});
  return sum;
}
template <class Space>
long largest(Space& space, const long* x, long n) {
  long result = 0;
  spm::parallel_reduce(spm::RangePolicy<Space>(&space, 0, n),
                       QUARN_LAMBDA(int i, long& acc) { acc = x[i] > acc ? x[i] : acc; },
                       spm::Max<long, Space>{&result, -9223372036854775807L - 1});
  return result;
}

class GpuLaunch : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
    test::resetGpuWork();
  }
  // Launches and stream synchronisations since SetUp (-1 without the simulator).
  static long launches() { return test::gpuWork().launches; }
  static long syncs() { return test::gpuWork().syncs; }
};

std::vector<int> iota(int n, int from = 0) {
  std::vector<int> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(LaunchShape, OneThreadPerIndexUpToTheLargestGrid) {
  struct Case {
    int64_t n;
    long blocks, workers;
  };
  const Case cases[] = {
      {1, 1, 1},
      {512, 1, 512},
      {513, 2, 513},
      {2147483136, 4194303, 2147483136},
      {int64_t{1} << 40, 2147483647, 2147483647L * 512},  // beyond one grid: shares
  };
  for (const Case& c : cases) {
    const spm::LaunchShape shape = spm::launchShape(c.n);
    EXPECT_EQ(shape.blocks, c.blocks) << c.n;
    EXPECT_EQ(shape.workers, c.workers) << c.n;
  }
}

TEST_F(GpuLaunch, ParallelForCallsEachIndexOnceFromItsOwnThread) {
  struct Case {
    long begin, end;
    unsigned blocks;
  };
  const Case cases[] = {{0, 1, 1}, {0, 512, 1}, {0, 513, 2}, {5, 8, 1}, {7, 10, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.begin << ", " << c.end << ")");
    const int n = static_cast<int>(c.end - c.begin);
    DeviceArray<int> hits(Device(1, 0), n, 0), thread(Device(1, 0), n, -1);
    const long before = launches(), synced = syncs();
    if (c.begin == 0) {
      recordParallelFor<int>(c.begin, c.end, hits.data(), thread.data());
    } else {
      recordParallelFor<long>(c.begin, c.end, hits.data(), thread.data());
    }
    EXPECT_EQ(hits.toHost(), std::vector<int>(n, 1));
    EXPECT_EQ(thread.toHost(), iota(n));
#if defined(QUARN_GPU_SIM)
    EXPECT_EQ(launches() - before, 1);
    EXPECT_EQ(syncs() - synced, 1);
    EXPECT_EQ(gpusim::lastLaunch().grid.x, c.blocks);
    EXPECT_EQ(gpusim::lastLaunch().block.x, 512u);
    EXPECT_EQ(gpusim::lastLaunch().stream, gpuSpace().stream);
#endif
  }
}

TEST_F(GpuLaunch, EmptyOrReversedRangesTouchNothing) {
  DeviceArray<int> hits(Device(1, 0), 1, 0), thread(Device(1, 0), 1, 0);
  recordParallelFor<long>(0, 0, hits.data(), thread.data());
  recordParallelFor<long>(5, 2, hits.data(), thread.data());
  EXPECT_EQ(hits.toHost(), std::vector<int>{0});
#if defined(QUARN_GPU_SIM)
  EXPECT_EQ(launches(), 0);
  EXPECT_EQ(syncs(), 0);
#endif
}

TEST_F(GpuLaunch, KernelEntryGivesEachWorkerAContiguousShare) {
  struct Case {
    long workers, begin, end;
    std::vector<int> owner;  // the thread that handled each offset of [begin, end); -1 none
  };
  const Case cases[] = {
      {4, 100, 110, {0, 0, 0, 1, 1, 1, 2, 2, 3, 3}},
      {3, 7, 10, {0, 1, 2}},
      {8, 0, 3, {0, 1, 2}},
      {1, 5, 6, {0}},
      {513, 0, 513, iota(513)},
      {0, 0, 3, {-1, -1, -1}},
      {3, 3, 0, {-1, -1, -1}},  // reversed: offsets counted from end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers over [" << c.begin << ", " << c.end << ")");
    const long base = std::min(c.begin, c.end);
    const int n = static_cast<int>(c.owner.size());
    DeviceArray<int> hits(Device(1, 0), n, 0), thread(Device(1, 0), n, -1);
    recordKernelEntry<long>(c.workers, c.begin, c.end, base, hits.data(), thread.data());
    EXPECT_EQ(thread.toHost(), c.owner);
    std::vector<int> once(n);
    for (int k = 0; k < n; ++k) once[k] = c.owner[k] >= 0 ? 1 : 0;
    EXPECT_EQ(hits.toHost(), once);

    // An int body sees the same indices.
    DeviceArray<int> hits32(Device(1, 0), n, 0), thread32(Device(1, 0), n, -1);
    recordKernelEntry<int>(c.workers, c.begin, c.end, base, hits32.data(), thread32.data());
    EXPECT_EQ(thread32.toHost(), c.owner);
  }
}

TEST_F(GpuLaunch, IntBodiesReceiveTheLow32BitsOfTheIndex) {
  DeviceArray<int> hits(Device(1, 0), 3, 0), thread(Device(1, 0), 3, -1);
  const long high = 1L << 32;
  recordKernelEntry<int>(3, high + 7, high + 10, 7, hits.data(), thread.data());
  EXPECT_EQ(thread.toHost(), (std::vector<int>{0, 1, 2}));
}

TEST_F(GpuLaunch, SingleTaskRunsTheBodyOnceOnThreadZero) {
  DeviceArray<int> hits(Device(1, 0), 1, 0), thread(Device(1, 0), 1, -1);
  recordSingleTask(hits.data(), thread.data());
  EXPECT_EQ(hits.toHost(), std::vector<int>{1});
  EXPECT_EQ(thread.toHost(), std::vector<int>{0});
#if defined(QUARN_GPU_SIM)
  EXPECT_EQ(launches(), 1);
  EXPECT_EQ(syncs(), 1);
  EXPECT_EQ(gpusim::lastLaunch().grid.x, 1u);
  EXPECT_EQ(gpusim::lastLaunch().block.x, 512u);
#endif
}

TEST_F(GpuLaunch, ReductionChunksTheRangeOverAtMost256Workers) {
  struct Case {
    long begin, end;
  };
  const Case cases[] = {{0, 1}, {0, 256}, {0, 257}, {0, 1000}, {10, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.begin << ", " << c.end << ")");
    const long n = c.end - c.begin;
    DeviceArray<int> worker(Device(1, 0), n, -1);
    const long before = launches(), synced = syncs();
    const long sum = sumIndices(c.begin, c.end, worker.data());
    EXPECT_EQ(sum, (c.begin + c.end - 1) * n / 2);
    EXPECT_EQ(sumIndices(c.begin, c.end, worker.data()), sum) << "repeatable";

    const spm::ChunkCut cut(n, std::min(n, 256L));
    std::vector<int> expected(n);
    for (long t = 0; t < std::min(n, 256L); ++t)
      for (long k = 0; k < cut.length(t); ++k) expected[cut.start(t) + k] = static_cast<int>(t);
    EXPECT_EQ(worker.toHost(), expected);
#if defined(QUARN_GPU_SIM)
    EXPECT_EQ(launches() - before, 4) << "two passes per reduction";
    EXPECT_EQ(syncs() - synced, 2);
#endif
  }
}

TEST_F(GpuLaunch, IntegerReductionsAgreeWithTheHost) {
  for (long n : {1L, 5L, 256L, 257L, 1000L, 4099L}) {
    std::vector<long> x(n);
    for (long i = 0; i < n; ++i) x[i] = (i * 7919) % 1013 - 500;
    DeviceArray<long> d(Device(1, 0), x);
    spm::OpenMP host(7);
    EXPECT_EQ(weightedSum(gpuSpace(), d.data(), n), weightedSum(host, x.data(), n)) << n;
    EXPECT_EQ(largest(gpuSpace(), d.data(), n), largest(host, x.data(), n)) << n;
  }
}

TEST_F(GpuLaunch, EmptyReductionWritesInitAndLaunchesNothing) {
  DeviceArray<double> x(Device(1, 0), std::vector<double>{1.0});
  test::resetGpuWork();
  EXPECT_EQ(maxOf(x.data(), 0, -1.7976931348623157e+308), -1.7976931348623157e+308);
  EXPECT_EQ(maxOf(x.data(), -3, 4.0), 4.0);
#if defined(QUARN_GPU_SIM)
  EXPECT_EQ(launches(), 0);
  EXPECT_EQ(gpusim::counters().allocations, 0);
#endif
  EXPECT_EQ(maxOf(x.data(), 1, -1.7976931348623157e+308), 1.0);
}

TEST(GpuLaunchDeathTest, FailuresAreFatalNotSilent) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
#if defined(QUARN_GPU_SIM)
  DeviceArray<int> hits(Device(1, 0), 4, 0), thread(Device(1, 0), 4, 0);
  EXPECT_DEATH(
      {
        gpusim::failNextLaunch();
        recordParallelFor<int>(0, 4, hits.data(), thread.data());
      },
      "launch of spmKernelFor failed: unspecified launch failure");
  // The reduction's line goes to standard output, sent to stderr here to be seen.
  EXPECT_DEATH(
      {
        dup2(2, 1);
        gpusim::failNextAllocation();
        sumIndices(0, 4, thread.data());
      },
      "cuda can not alloc memory for stream 0x[0-9a-f]+");
  EXPECT_DEATH(
      {
        gpusim::failNextAllocation();
        sumIndices(0, 4, thread.data());
      },
      "cudaMallocAsync of 32 bytes for a reduction failed: out of memory");
#endif
}

}  // namespace launch_test
}  // namespace quarn
