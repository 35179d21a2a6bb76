// What the simulated GPUs did, for tests that check launches and synchronisations.
#pragma once

#include "utils/Device.h"

namespace quarn {
namespace test {

// GPU launches and stream synchronisations since the last reset, and the device
// allocations the last launch touched (the simulator counts them; a real
// runtime does not, and then nothing is checked).
struct GpuWork {
  long launches = -1, syncs = -1, openedByLastLaunch = -1;
};
inline void resetGpuWork() {
#if defined(QUARN_GPU_SIM)
  gpusim::resetCounters();
#endif
}
inline GpuWork gpuWork() {
#if defined(QUARN_GPU_SIM)
  const gpusim::Counters c = gpusim::counters();
  return GpuWork{c.launches, c.synchronizations, c.openedByLastLaunch};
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

}  // namespace test
}  // namespace quarn
