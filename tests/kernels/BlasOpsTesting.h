// Helpers of the vector kernel tests: the host chunk count, and the GPU work counters.
#pragma once

#include <omp.h>

#include "common/GpuWork.h"

namespace quarn {
namespace test {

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
