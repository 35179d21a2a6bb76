// The level transfers through amgcl for double values.
#include "precond/LevelTransferAMGCLImpl.h"

namespace quarn {

template class LevelTransferSmoothAggregationAMGCL_T<double, long, int>;
template class LevelTransferRugeStubenAMGCL_T<double, long, int>;

}  // namespace quarn
