// The level transfers through amgcl for double values.
#include "precond/LevelTransferAMGCLImpl.h"

namespace quarn {

template class LevelTransferRugeStubenAMGCL_T<double, long, int>;

}  // namespace quarn
