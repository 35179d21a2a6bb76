/*
 * Selects the GPU with cudaSetDevice, then reads its device-table entry. An entry without a
 * backend flushes standard output and then ends the program in a fatal check; otherwise the entry
 * is returned.
 */
#include "kernels/DeviceDispatch.h"

#include <glog/logging.h>

#include <iostream>

namespace quarn {

Device::DeviceInfo enterGpu(const Device& device) {
  QUARN_CUDA_CHECK(cudaSetDevice(device.id));
  Device::DeviceInfo info = device.getDeviceInfo();
  if (info.backend == nullptr) std::cout.flush();  // the lookup's line must survive the abort
  CHECK(info.backend != nullptr) << "no execution space for " << device.getString()
                                 << ": the device table does not hold it "
                                    "(Device::initialize not called, or no such GPU)";
  return info;
}

}  // namespace quarn
