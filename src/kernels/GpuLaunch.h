// The GPU forms of the execution layer: the kernel entries, the one place where
// kernels are launched, parallel_for and parallel_reduce on an spm::Cuda space.
//
// Only GPU translation units (.cu) include this header: under nvcc they are
// compiled for the device; in the sim build they are C++ run by the simulator.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kernels/LaunchFailure.h"
#include "utils/Parallel.h"

namespace quarn {
namespace spm {

constexpr int kThreadsPerBlock = 512;
constexpr int kMaxReduceWorkers = 256;

// The worker number of the calling GPU thread: x dimension only, computed in
// unsigned 32 bits as the hardware does, then widened without sign extension.
QUARN_DEVICE inline long gpuWorkerIndex() {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  return static_cast<long>(static_cast<unsigned long>(t));
}

// Kernel entry of every parallel-for body: worker t calls f for each index of its
// contiguous share of [begin, end), in ascending order. The index reaches f in
// f's own index type.
template <class F>
QUARN_GLOBAL void spmKernelFor(long workers, long begin, long end, F f) {
  const long t = gpuWorkerIndex();
  if (t >= workers) return;
  const ChunkCut cut(end - begin, workers);
  const long count = cut.length(t);
  if (count < 1) return;
  const long first = begin + cut.start(t);
  for (long k = 0; k < count; ++k) f(first + k);
}

// First pass of a reduction: worker t folds its share into partial[t], starting
// from init.
template <class F, class Reducer>
QUARN_GLOBAL void spmKernelReduce(long workers, long begin, long end, F f,
                                  typename Reducer::value_type* partial, Reducer reducer) {
  const long t = gpuWorkerIndex();
  if (t >= workers) return;
  const ChunkCut cut(end - begin, workers);
  typename Reducer::value_type acc = reducer.init;
  const long first = begin + cut.start(t), count = cut.length(t);
  for (long k = 0; k < count; ++k) f(first + k, acc);
  partial[t] = acc;
}

// Second pass: one thread joins the partials in worker order into partial[0].
template <class Reducer>
QUARN_GLOBAL void spmKernelReduceSmallArray(int count, typename Reducer::value_type* partial,
                                            Reducer reducer) {
  if (gpuWorkerIndex() != 0) return;
  typename Reducer::value_type acc = partial[0];
  for (int i = 1; i < count; ++i) acc = Reducer::join(acc, partial[i]);
  partial[0] = acc;
}

// The one place that launches kernels: kernel<<<grid, block, 0, stream>>>(args...).
// A launch the runtime refuses is fatal, naming the kernel: its outputs would
// otherwise be silently left unwritten.
template <class... Params, class... Args>
void launchKernel(const char* name, void (*kernel)(Params...), dim3 grid, dim3 block,
                  cudaStream_t stream, const Args&... args) {
#if defined(QUARN_GPU_SIM)
  const cudaError_t status = gpusim::launch(grid, block, 0, stream, [&] { kernel(args...); });
#else
  kernel<<<grid, block, 0, stream>>>(args...);
  const cudaError_t status = cudaGetLastError();
#endif
  if (status != cudaSuccess) launchFailed(name, status);
}

// The grid of a parallel-for over n >= 1 indices: one thread per index in blocks
// of 512, the block count computed in 64 bits. A range longer than the largest
// grid gets as many workers as threads, each taking a contiguous share, so no
// index is ever dropped.
struct LaunchShape {
  long blocks;
  long workers;
};
inline LaunchShape launchShape(int64_t n) {
  constexpr int64_t kMaxBlocks = 2147483647;  // the x extent of a CUDA grid
  const int64_t blocks = std::min((n + kThreadsPerBlock - 1) / kThreadsPerBlock, kMaxBlocks);
  return LaunchShape{static_cast<long>(blocks), static_cast<long>(std::min(n, blocks * kThreadsPerBlock))};
}

// f(i) for every i of [begin, end) on the space's GPU, then waits for the
// stream. The caller has made that GPU current.
template <class F>
void parallel_for(const RangePolicy<Cuda>& policy, const F& f) {
  const int64_t n = policy.end - policy.begin;
  if (n <= 0) return;
  const cudaStream_t stream = policy.space->stream;
  const LaunchShape shape = launchShape(n);
  launchKernel("spmKernelFor", &spmKernelFor<F>, dim3(static_cast<unsigned>(shape.blocks)),
               dim3(kThreadsPerBlock), stream, shape.workers, static_cast<long>(policy.begin),
               static_cast<long>(policy.end), f);
  QUARN_CUDA_CHECK(cudaStreamSynchronize(stream));
}

// Reduces [begin, end) on the space's GPU into *reducer.result: at most 256
// contiguous chunks folded in parallel, then joined in chunk order by one thread,
// so the same data always gives the same bits. Waits for the stream.
template <class F, class Reducer>
void parallel_reduce(const RangePolicy<Cuda>& policy, const F& f, const Reducer& reducer) {
  using T = typename Reducer::value_type;
  const int64_t n = policy.end - policy.begin;
  if (n <= 0) {
    *reducer.result = reducer.init;
    return;
  }
  const cudaStream_t stream = policy.space->stream;
  const int count = static_cast<int>(std::min<int64_t>(n, kMaxReduceWorkers));
  T* partial = nullptr;
  const cudaError_t status = cudaMallocAsync(&partial, count * sizeof(T), stream);
  if (status != cudaSuccess || partial == nullptr) reductionScratchFailed(stream, count * sizeof(T), status);
  launchKernel("spmKernelReduce", &spmKernelReduce<F, Reducer>, dim3(1), dim3(kThreadsPerBlock),
               stream, static_cast<long>(count), static_cast<long>(policy.begin),
               static_cast<long>(policy.end), f, partial, reducer);
  launchKernel("spmKernelReduceSmallArray", &spmKernelReduceSmallArray<Reducer>, dim3(1), dim3(1),
               stream, count, partial, reducer);
  QUARN_CUDA_CHECK(cudaMemcpyAsync(reducer.result, partial, sizeof(T), cudaMemcpyDeviceToHost, stream));
  QUARN_CUDA_CHECK(cudaFreeAsync(partial, stream));
  QUARN_CUDA_CHECK(cudaStreamSynchronize(stream));
}

}  // namespace spm
}  // namespace quarn
