// Matrix Market array files of the distributed dense matrix: the local block's
// text, written under the distributed file name and read back from the exact
// path given.
#include <istream>
#include <ostream>
#include <stdexcept>

#include "communication/communication_tools.h"
#include "mat/FileStreams.h"
#include "mat/ParMatrix.h"
#include "mat/PartFileName.h"
#include "kernels/TypeLists.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::saveToStream(std::ostream& os) const {
  impl_->localMatrix.saveToStream(os, 6);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::saveToFile(const std::string& path) const {
  const int comm = impl_->comm;
  const std::string name = partFileName(path, comu::commRank(comm), 0, comu::commSize(comm));
  writeFile(name, [this](std::ostream& os) { saveToStream(os); });
}

QUARN_DEFINE_SEQ_LOADERS(ParMatrixT)
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE_FILE_OPERATIONS, ParMatrixT)

}  // namespace quarn
