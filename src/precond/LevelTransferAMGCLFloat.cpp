// The level transfers through amgcl for float values.
#include "precond/LevelTransferAMGCLImpl.h"

namespace quarn {

template class LevelTransferSmoothAggregationAMGCL_T<float, long, int>;
template class LevelTransferRugeStubenAMGCL_T<float, long, int>;

}  // namespace quarn
