// Process-wide state of the CUDA runtime simulator, shared by its source files.
// Not part of the public interface (that is cuda_runtime_sim.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "utils/gpusim/cuda_runtime_sim.h"

// A stream object is never freed, only marked dead, so a destroyed handle is
// recognised (and not mistaken for a newer stream at the same address).
struct CUstream_st {
  int device;
  bool alive;
};

namespace quarn::gpusim::detail {

struct Allocation {
  std::size_t size;    // bytes requested
  std::size_t mapped;  // bytes mapped (size rounded up to pages)
  int device;
  int openCopies;      // copies currently using this allocation
};

struct State {
  std::mutex mutex;  // guards every field below
  int deviceCount = -1;  // -1 until read from QUARN_SIM_GPUS or set by a test
  std::map<std::uintptr_t, Allocation> allocations;  // by base address
  std::unordered_map<const CUstream_st*, std::unique_ptr<CUstream_st>> streams;
  std::size_t liveStreams = 0;
  int openKernels = 0;  // launches in progress: all device memory is open
  Counters counters{};
  LaunchRecord lastLaunch{};
  cudaError_t failNextAllocation = cudaSuccess;
  cudaError_t failNextLaunch = cudaSuccess;
};

// The single instance; every field access must hold state().mutex.
State& state();

// Records a failure as the calling thread's last error and returns it.
cudaError_t fail(cudaError_t e);

// With the mutex held. Device count, reading the environment on first use.
int deviceCount(State& s);
// The device that `stream` works on (the current one for the null stream), or
// why there is none: no devices, a bad current device, a dead/unknown stream.
cudaError_t streamDevice(State& s, cudaStream_t stream, int* device);

// With the mutex held. Sets the protection of one allocation's mapping.
void protect(std::uintptr_t base, const Allocation& a, bool open);

}  // namespace quarn::gpusim::detail
