// The devices a backend-parity test runs on: the host, and the first GPU when the
// runtime reports one (in the sim build, a simulated GPU).
#pragma once

#include <vector>

#include "utils/Device.h"

namespace quarn {
namespace test {

inline std::vector<Device> parityDevices() {
  const std::vector<Device> all = Device::getAllDevices();
  std::vector<Device> devices{Device(0, 0)};
  if (all.size() > 1) devices.push_back(all[1]);
  return devices;
}

inline bool haveGpu() { return Device::getAllDevices().size() > 1; }

}  // namespace test
}  // namespace quarn
