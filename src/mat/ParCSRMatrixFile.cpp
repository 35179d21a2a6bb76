// Text of the distributed CSR matrix: the dense dump of its blocks, and the
// Matrix Market coordinate files, one per stored column block, written under
// the distributed file names and read back from the exact path given.
#include <istream>
#include <ostream>
#include <stdexcept>

#include "communication/communication_tools.h"
#include "kernels/ComplexText.h"
#include "kernels/SpBlasOps.h"
#include "mat/FileStreams.h"
#include "mat/ParCSRMatrix.h"
#include "mat/PartFileName.h"
#include "kernels/TypeLists.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::saveToStream(std::ostream& os) const {
  const int comm = m_impl->comm;
  os << "the matrix for process " << comu::commRank(comm) << "/" << comu::commSize(comm) << " is\n";
  for (const auto& [k, block] : m_impl->colBlocks) {
    os << "block " << k;
    // One block at a time as a dense copy on the block's device; the dense
    // writer reads a GPU copy through the host.
    const LocalMatrix& mat = block.mat;
    DenseBlock dense;
    dense.resize(mat.getRows(), mat.getCols(), mat.getDevice());
    SpBlasOps<Value, int>::csr2dense(mat.getDevice(), mat.getRows(), mat.getCols(), mat.getRowPtr(),
                                      mat.getColIdx(), mat.getValues(), dense.getData());
    dense.saveToStream(os, 6);
  }
}

namespace {

inline void writeValue(std::ostream& os, float v) { os << static_cast<double>(v); }
template <class Value>
void writeValue(std::ostream& os, const Value& v) {
  os << v;
}

// One block as a coordinate file; the host reads the arrays, so a GPU block
// is written from a host copy.
template <class Value>
void writeBlock(std::ostream& os, const CSRMatrixT<Value, int>& block) {
  const CSRMatrixT<Value, int> host =
      block.getDevice() == Device(0, 0) ? block : block.toDevice(Device(0, 0));
  os << "%%MatrixMarket matrix coordinate " << (IsComplex<Value>::value ? "complex" : "real") << " general"
     << std::endl;
  os << host.getRows() << " " << host.getCols() << " " << host.getNnzs() << std::endl;
  const int* rowPtr = host.getRowPtr();
  const int* colIdx = host.getColIdx();
  const Value* values = host.getValues();
  for (int i = 0; i < host.getRows(); ++i) {
    for (int p = rowPtr[i]; p < rowPtr[i + 1]; ++p) {
      os << i + 1 << " " << colIdx[p] + 1 << " ";
      os.setf(std::ios::scientific);
      os.precision(6);
      writeValue(os, values[p]);
      os << std::endl;
    }
  }
}

}  // namespace

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::saveToFile(const std::string& path) const {
  const int comm = m_impl->comm;
  for (const auto& [k, block] : m_impl->colBlocks) {
    const std::string name = partFileName(path, comu::commRank(comm), k, comu::commSize(comm));
    const CSRMatrixT<Value, int>& mat = block.mat;  // a lambda may not capture a structured binding
    writeFile(name, [&mat](std::ostream& os) { writeBlock(os, mat); });
  }
}

QUARN_DEFINE_SEQ_LOADERS(ParCSRMatrixT)
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE_FILE_OPERATIONS, ParCSRMatrixT)

}  // namespace quarn
