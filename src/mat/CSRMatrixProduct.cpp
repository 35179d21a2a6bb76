// The product of two CSR matrices (Gustavson's, one task on the operands'
// device), built in a new record that replaces C's only once complete: C may be
// a used handle or one of the factors.
#include <glog/logging.h>

#include "kernels/SpBlasOps.h"
#include "kernels/TypeLists.h"
#include "mat/CSRMatrix.h"

namespace quarn {

template <class Value, class Index>
void CSRMatrixT<Value, Index>::multiply(const CSRMatrixT& B, CSRMatrixT& C) const {
  const CSRMatrixT mat1 = *this, mat2 = B;
  if (mat1.getNnzs() == 0 || mat2.getNnzs() == 0) {
    C = CSRMatrixT();
    return;
  }
  const Index col1 = mat1.getCols(), row2 = mat2.getRows();
  CHECK(mat1.getDevice() == mat2.getDevice()) << "multiply: mat1.device!= mat2.device";
  CHECK(col1 == row2) << "multiply: mat1.col1 != mat2.row2";
  const Device device = mat1.getDevice();
  const Index m = mat1.getRows(), k = mat2.getCols();
  MatrixT<int, Index> mark(k, device);  // the columns already reached from a row
  const auto product = [&](CSRMatrixT& r, Index* colC, Value* valC) {
    SpBlasOps<Value, Index>::csr_matmul(device, m, col1, k, mat1.getRowPtr(), mat1.getColIdx(), mat1.getValues(),
                                        mat2.getRowPtr(), mat2.getColIdx(), mat2.getValues(), r.getRowPtr(), colC,
                                        valC, mark.getData());
  };
  C = build(
      m, k, device, [&](CSRMatrixT& r) { product(r, nullptr, nullptr); },
      [&](CSRMatrixT& r) { product(r, r.getColIdx(), r.getValues()); });
}

#define QUARN_INSTANTIATE(V, I) template void CSRMatrixT<V, I>::multiply(const CSRMatrixT&, CSRMatrixT&) const;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
