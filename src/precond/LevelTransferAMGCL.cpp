// The registrations of the level transfers through amgcl and their progress
// lines (this file is their source). The transfer bodies are compiled, one
// value type each, in LevelTransferAMGCLFloat.cpp and LevelTransferAMGCLDouble.cpp.
#include "precond/LevelTransferAMGCL.h"

#include <glog/logging.h>

#include <stdexcept>
#include <string>

#include "utils/FactoryRegisterer.h"

namespace quarn {

namespace amgclbridge {

// Written at INFO on every call, with no verbose or rank test of its own.
void logSmoothAggregationLevel(long rows, double eps, int block_size, double relax) {
  LOG(INFO) << "size " << rows << ", eps_strong " << eps << ", block_size  " << block_size << " relax " << relax
            << '\n';
}

void logBeginInterpolator(long rows, long cols) {
  LOG(INFO) << "Begin get the P for  Interpolator A: " << rows << "x" << cols << '\n';
}

}  // namespace amgclbridge

template <class T, class G, class L>
void LevelTransferSmoothAggregationAMGCL_T<T, G, L>::create(const nlohmann::json& params) {
  // The base reads params first and the check comes after, so a refused block_size is already
  // stored when the exception leaves. For example, block_size 0 raises "block_size": 0 is not a
  // number of unknowns per point (at least 1).
  SeqLevelTransferSmoothAggregation_T<T, G, L>::create(params);
  if (this->block_size < 1) {
    throw std::invalid_argument("\"block_size\": " + std::to_string(this->block_size) +
                                " is not a number of unknowns per point (at least 1)");
  }
}

// Only create has its body here, so it is instantiated for each of the two value types registered
// below.
template void LevelTransferSmoothAggregationAMGCL_T<float, long, int>::create(const nlohmann::json&);
template void LevelTransferSmoothAggregationAMGCL_T<double, long, int>::create(const nlohmann::json&);

// Each name is registered once per value type, so the float and double registries both offer it.
QUARN_REGISTER_COMPONENT(ParLevelTransferT, LevelTransferSmoothAggregationAMGCL, LevelTransferSmoothAggregationAMGCL_T,
                         float, int64_t, int);
QUARN_REGISTER_COMPONENT(ParLevelTransferT, LevelTransferSmoothAggregationAMGCL, LevelTransferSmoothAggregationAMGCL_T,
                         double, int64_t, int);
QUARN_REGISTER_COMPONENT(ParLevelTransferT, LevelTransferRugeStubenAMGCL, LevelTransferRugeStubenAMGCL_T, float,
                         int64_t, int);
QUARN_REGISTER_COMPONENT(ParLevelTransferT, LevelTransferRugeStubenAMGCL, LevelTransferRugeStubenAMGCL_T, double,
                         int64_t, int);

}  // namespace quarn
