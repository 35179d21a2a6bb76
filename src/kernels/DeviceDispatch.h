// The device dispatch shared by every kernel family: a front end names the
// device, the dispatch hands the operation the execution space to run on.
#pragma once

#include <glog/logging.h>

#include <iostream>

#include "utils/Device.h"
#include "utils/Parallel.h"

namespace quarn {

// Calls op(space) with an spm::OpenMP for the host or the device's spm::Cuda for
// a GPU (made current first), and returns its result. A HIP or unknown device
// runs nothing and gives Result's zero. A GPU missing from the device table is
// fatal: running nothing would leave the caller's outputs silently unwritten.
template <class Result = void, class Op>
Result runOnDevice(const Device& device, Op&& op) {
  switch (device.type) {
    case Device::kCpu: {
      spm::OpenMP space;  // chunk count from omp_get_max_threads() at this call
      return op(space);
    }
    case Device::kCuda: {
      QUARN_CUDA_CHECK(cudaSetDevice(device.id));
      // The entry holds a share of the space, so the space and its stream
      // outlive this call even if the table is emptied meanwhile.
      const Device::DeviceInfo info = device.getDeviceInfo();
      if (info.backend == nullptr) std::cout.flush();  // the lookup's line must survive the abort
      CHECK(info.backend != nullptr) << "no execution space for " << device.getString()
                                     << ": the device table does not hold it "
                                        "(Device::initialize not called, or no such GPU)";
      return op(*static_cast<spm::Cuda*>(info.backend.get()));
    }
    default:
      return Result();
  }
}

}  // namespace quarn
