// The device dispatch shared by every kernel family: a front end names the
// device, the dispatch hands the operation the execution space to run on.
#pragma once

#include "utils/Device.h"
#include "utils/Parallel.h"

namespace quarn {

// Makes the GPU current and returns its device-table entry, whose backend is the
// GPU's spm::Cuda. A GPU missing from the table is fatal: running nothing would
// leave the caller's outputs silently unwritten. Kept out of line so that every
// kernel instance does not carry the checks.
Device::DeviceInfo enterGpu(const Device& device);

// Calls op(space) with an spm::OpenMP for the host or the device's spm::Cuda for
// a GPU, and returns its result. A HIP or unknown device runs nothing and gives
// Result's zero.
template <class Result = void, class Op>
Result runOnDevice(const Device& device, Op&& op) {
  switch (device.type) {
    case Device::kCpu: {
      spm::OpenMP space;  // chunk count from omp_get_max_threads() at this call
      return op(space);
    }
    case Device::kCuda: {
      // The entry holds a share of the space, so the space and its stream
      // outlive this call even if the table is emptied meanwhile.
      const Device::DeviceInfo info = enterGpu(device);
      return op(*static_cast<spm::Cuda*>(info.backend.get()));
    }
    default:
      return Result();
  }
}

}  // namespace quarn
