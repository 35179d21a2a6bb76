// ParCSRMatrix and ParMatrix: the system matrix and dense right-hand sides,
// solutions and vectors, with copies of their local data as NumPy arrays.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "PyQuarn.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"

namespace py = pybind11;

namespace quarn {
namespace python {

namespace {

const Device kHost(0, 0);

// ---- ParCSRMatrix ----------------------------------------------------------

long csrRows(SparseMatrix& A) { return A.getRows(); }
long csrCols(SparseMatrix& A) { return A.getCols(); }
long csrNnzs(SparseMatrix& A) { return A.getNnzs(); }

SparseMatrix csrToDevice(SparseMatrix& A, const Device& device) {
  requireListed(device);
  return A.toDevice(device);
}

void csrLoad(SparseMatrix& A, const std::string& path) { A.loadFromFile(path); }
void csrSave(SparseMatrix& A, const std::string& path) { A.saveToFile(path); }

template <class T>
py::array_t<T> copyOf(const T* data, std::size_t n) {
  py::array_t<T> out(static_cast<py::ssize_t>(n));
  if (n > 0) std::memcpy(out.mutable_data(), data, n * sizeof(T));
  return out;
}

// Copies of block 0's arrays, read on the host: a GPU block is copied over
// first. A matrix without entries may keep no block or no row offsets; its
// "row_ptr" is then rows + 1 zeros ([0] without rows), as SciPy's CSR wants,
// with the matrix's own rows, all of which the module's one process owns.
py::dict csrNumpy(SparseMatrix& A) {
  const auto block = A.getLocalMatrix(-1).toDevice(kHost);
  const std::size_t nnz = static_cast<std::size_t>(block.getNnzs());
  py::dict out;
  if (block.getRowPtr() != nullptr) {
    out["row_ptr"] = copyOf<std::int32_t>(block.getRowPtr(), static_cast<std::size_t>(block.getRows()) + 1);
  } else {
    const std::size_t offsets = static_cast<std::size_t>(A.getRows()) + 1;
    py::array_t<std::int32_t> zeros(static_cast<py::ssize_t>(offsets));
    std::fill_n(zeros.mutable_data(), offsets, 0);
    out["row_ptr"] = zeros;
  }
  out["col_idx"] = copyOf<std::int32_t>(block.getColIdx(), nnz);
  out["values"] = copyOf<double>(block.getValues(), nnz);
  return out;
}

// ---- ParMatrix -------------------------------------------------------------

// The local block holds rows x cols values with int positions: a larger shape
// from Python is refused here instead of ending the process in the library.
void requireIntSize(int rows, int cols) {
  if (rows > 0 && cols > 0 &&
      static_cast<std::int64_t>(rows) * cols > std::numeric_limits<int>::max()) {
    throw std::invalid_argument("ParMatrix " + std::to_string(rows) + " x " + std::to_string(cols) +
                                ": more than 2^31 - 1 values");
  }
}

void denseCreate(DenseMatrix& x, int rows, int cols) {
  requireIntSize(rows, cols);
  x.create(rows, cols, kHost, kWorld);
}

void denseResize(DenseMatrix& x, int rows, int cols) {
  requireIntSize(rows, cols);
  x.resize(rows, cols, kHost, kWorld);
}

void denseFill(DenseMatrix& x, double v) { x.fill(v); }
long denseRows(DenseMatrix& x) { return x.getRows(); }
long denseCols(DenseMatrix& x) { return x.getCols(); }
long denseSize(DenseMatrix& x) { return x.getRows() * x.getCols(); }

DenseMatrix denseToDevice(DenseMatrix& x, Device device) {
  requireListed(device);
  return x.toDevice(device);
}

void denseLoad(DenseMatrix& x, const std::string& path) { x.loadFromFile(path); }
void denseSave(DenseMatrix& x, const std::string& path) { x.saveToFile(path); }

// A C-contiguous rows x cols copy of the local block, read on the host. A
// matrix without values keeps a 0 x 0 block: the array then takes the
// matrix's own shape (the module's one process owns every row), so n x 0
// stays n x 0.
py::array_t<double> denseNumpy(DenseMatrix& x) {
  const auto block = x.getLocalMatrix(-1).toDevice(kHost);
  const bool empty = block.getSize() == 0;
  const py::ssize_t rows = empty ? x.getRows() : block.getRows(), cols = empty ? x.getCols() : block.getCols();
  py::array_t<double> out({rows, cols});
  if (rows > 0 && cols > 0) {
    std::memcpy(out.mutable_data(), block.getData(), static_cast<std::size_t>(rows * cols) * sizeof(double));
  }
  return out;
}

}  // namespace

void bindMatrices(Classes& c) {
  c.sparse.def(py::init<>())
      .def("getRows", method(&csrRows))
      .def("getCols", method(&csrCols))
      .def("getNnzs", method(&csrNnzs))
      .def("toDevice", method(&csrToDevice))
      .def("loadFromFile", method(&csrLoad), "load MatrixMarket *.mtx matrix")
      .def("saveToFile", method(&csrSave))
      .def("numpy", method(&csrNumpy));

  c.dense.def(py::init<>())
      .def("create", method(&denseCreate))
      .def("resize", method(&denseResize))
      .def("fill", method(&denseFill))
      .def("getRows", method(&denseRows))
      .def("getCols", method(&denseCols))
      .def("getSize", method(&denseSize))
      .def("toDevice", method(&denseToDevice))
      .def("loadFromFile", method(&denseLoad), "load MatrixMarket *.mtx matrix")
      .def("saveToFile", method(&denseSave))
      .def("numpy", method(&denseNumpy));
}

}  // namespace python
}  // namespace quarn
