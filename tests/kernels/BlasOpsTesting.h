// Helpers of the vector kernel tests: GPU work counters and the host chunk count.
#pragma once

#include <omp.h>

#include "utils/Device.h"

namespace quarn {
namespace test {

// GPU launches and stream synchronisations since the last reset (the simulator
// counts them; a real runtime does not, and then nothing is checked).
struct GpuWork {
  long launches = -1, syncs = -1;
};
inline void resetGpuWork() {
#if defined(QUARN_GPU_SIM)
  gpusim::resetCounters();
#endif
}
inline GpuWork gpuWork() {
#if defined(QUARN_GPU_SIM)
  return GpuWork{gpusim::counters().launches, gpusim::counters().synchronizations};
#else
  return GpuWork{};
#endif
}
inline bool countsGpuWork(const Device& device) {
#if defined(QUARN_GPU_SIM)
  return device.type == Device::kCuda;
#else
  (void)device;
  return false;
#endif
}

// The host chunk count (omp_get_max_threads) for one scope.
class HostChunks {
 public:
  explicit HostChunks(int chunks) : saved_(omp_get_max_threads()) { omp_set_num_threads(chunks); }
  ~HostChunks() { omp_set_num_threads(saved_); }

 private:
  int saved_;
};

}  // namespace test
}  // namespace quarn
