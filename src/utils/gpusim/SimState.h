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

// One device allocation: a data region kept PROT_NONE unless someone holds it
// open, then one guard page that is never opened. The caller's pointer sits at
// `offset` so that its bytes, rounded up to CUDA's 256-byte alignment, end
// flush against the guard page.
struct Allocation {
  std::size_t size;       // bytes requested
  std::size_t offset;     // from the mapping's start to the caller's pointer
  std::size_t dataBytes;  // the data region: whole pages before the guard page
  int device;
  int holders;            // running copies and kernels that opened it
  std::uint64_t id;       // tells an allocation from a later one at the same address

  std::size_t mapped() const;  // data region plus guard page
};

// The state's mutex. It also remembers whether the calling thread holds it, so
// that the fault handler never waits on a lock its own thread holds.
class StateMutex {
 public:
  void lock();
  void unlock();
  static bool heldByThisThread();

 private:
  std::mutex mutex_;
};
using Lock = std::lock_guard<StateMutex>;

struct State {
  StateMutex mutex;  // guards every field below
  int deviceCount = -1;  // -1 until read from QUARN_SIM_GPUS or set by a test
  std::map<std::uintptr_t, Allocation> allocations;  // by the mapping's start
  std::uint64_t nextAllocationId = 1;
  std::unordered_map<const CUstream_st*, std::unique_ptr<CUstream_st>> streams;
  std::size_t liveStreams = 0;
  Counters counters{};
  LaunchRecord lastLaunch{};
  cudaError_t failNextAllocation = cudaSuccess;
  cudaError_t failNextLaunch = cudaSuccess;
};

// The single instance; every field access must hold state().mutex.
State& state();

// Records a failure as the calling thread's last error and returns it.
cudaError_t fail(cudaError_t e);

// With the mutex held. Device count, reading the environment until it was
// read well; a value that is not a device count throws std::invalid_argument.
int deviceCount(State& s);
// The device that `stream` works on (the current one for the null stream), or
// why there is none: no devices, a bad current device, a dead/unknown stream.
cudaError_t streamDevice(State& s, cudaStream_t stream, int* device);

using AllocationIter = std::map<std::uintptr_t, Allocation>::iterator;

// With the mutex held. The allocation whose mapping (guard page included)
// contains p, or allocations.end() for host memory.
AllocationIter locate(State& s, std::uintptr_t p);

// With the mutex held. Opens the data region on the first holder and closes it
// after the last one.
void hold(AllocationIter it);
void letGo(AllocationIter it);

// Installs the fault handler that opens allocations for running kernels; once
// per process, with the mutex held.
void installFaultHandler();

// Device memory for kernels running on the calling thread: between the two
// calls, a fault on a closed allocation opens it; leaving the outermost kernel
// closes what it opened and counts it. Without the mutex held.
void enterKernel();
void leaveKernel();

}  // namespace quarn::gpusim::detail
