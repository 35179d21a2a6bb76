// The test problems, their factories and their six registrations.
#include "utils/TestCase.h"

#include <climits>
#include <cmath>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "mat/FileStreams.h"
#include "utils/FactoryRegisterer.h"
#include "utils/JsonKeys.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void TestCaseT<Value, GlobalIndex, LocalIndex>::readDevice(const nlohmann::json& params) {
  if (!params.contains("device")) return;
  const std::string text = params.at("device").get<std::string>();
  if (text.empty()) return;
  const Device parsed(text);
  // Refused here rather than at the first kernel, which would end the process.
  if (!Device::isListed(parsed)) {
    throw std::invalid_argument("\"device\": " + parsed.getString() + " (\"" + text +
                                "\") is not a device of this machine");
  }
  device = parsed;
}

namespace {

constexpr double kPi = 3.141592653589793;

std::string decimal(unsigned __int128 v) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

// The number of unknowns of the grid: N^3 when dim is 3, else N^2. The
// numbering is 32-bit, and a grid needs two points per direction for a spacing.
int gridUnknowns(int N, int dim) {
  if (N < 2) {
    throw std::invalid_argument("\"N\": " + std::to_string(N) + " is below 2, the smallest grid");
  }
  const unsigned __int128 plane = static_cast<unsigned __int128>(N) * static_cast<unsigned>(N);
  const unsigned __int128 count = dim == 3 ? plane * static_cast<unsigned>(N) : plane;
  if (count > static_cast<unsigned __int128>(INT_MAX)) {
    throw std::invalid_argument("\"N\": " + std::to_string(N) + " with \"dim\": " + std::to_string(dim) +
                                " gives " + decimal(count) + " unknowns, more than " + std::to_string(INT_MAX));
  }
  return static_cast<int>(count);
}

// read(stream) on the file named by key, its errors prefixed with the key.
template <class Read>
void readNamedFile(const char* key, const std::string& path, const Read& read) {
  try {
    readFile(path, read);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("\"") + key + "\": " + e.what());
  }
}

}  // namespace

template <typename Value, typename GlobalIndex, typename LocalIndex>
void PoissonFDM_T<Value, GlobalIndex, LocalIndex>::create(const nlohmann::json& params) {
  if (!params.is_object()) return;
  this->readDevice(params);
  if (params.contains("dim")) dim = readInt(params, "dim");
  if (params.contains("N")) N = readInt(params, "N");
  gridUnknowns(N, dim);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void PoissonFDM_T<Value, GlobalIndex, LocalIndex>::generate(Matrix& A, Vector& x, Vector& b) {
  const int n = gridUnknowns(N, dim);  // below, every row and column number fits an int
  const bool rank0 = this->myrank == 0;
  if (rank0) {
    LOG(INFO) << "Begin assembling poission A and b, size " << static_cast<long long>(n) << "x"
              << static_cast<long long>(n);
  }
  const int nz = dim == 3 ? N : 1;
  const int NN = N * N;
  const double hx = 1.0 / (N - 1), cx = 1.0 / (hx * hx);
  const double hy = hx, cy = cx;  // N >= 2
  const double hz = nz >= 2 ? 1.0 / (nz - 1) : 1.0, cz = nz >= 2 ? 1.0 / (hz * hz) : 0.0;
  const double d = (cx + cx) + (cy + cy) + (cz + cz);

  // Built off to the side, so an exception leaves the caller's handles as they were.
  Matrix newA;
  newA.create(n, n, this->device, this->comm);
  Vector newB;
  newB.create(n, this->device, this->comm);
  newA.beginAssemble();
  GlobalIndex lo = 0, hi = 0;
  newA.getOwnerShipRange(&lo, &hi);
  const Value diagonal(d), xNeighbour(-cx), yNeighbour(-cy), zNeighbour(-cz);
  for (GlobalIndex row = lo; row < hi; ++row) {
    const int m = static_cast<int>(row);
    const int k = m / NN, j = (m - NN * k) / N, i = m - NN * k - N * j;
    newA.setValue(row, row, diagonal, kAddValue);
    if (i > 0) newA.setValue(row, row - 1, xNeighbour, kAddValue);
    if (i < N - 1) newA.setValue(row, row + 1, xNeighbour, kAddValue);
    if (j > 0) newA.setValue(row, row - N, yNeighbour, kAddValue);
    if (j < N - 1) newA.setValue(row, row + N, yNeighbour, kAddValue);
    if (k > 0) newA.setValue(row, row - NN, zNeighbour, kAddValue);
    if (k < nz - 1) newA.setValue(row, row + NN, zNeighbour, kAddValue);
  }
  if (rank0) LOG(INFO) << "finish add values to A";
  newA.endAssemble();
  if (rank0) LOG(INFO) << "finish assemble to A";

  // b = sin(pi x) sin(pi y) [sin(pi z)], whose solution of -lap u = b is
  // u = b / (2 pi^2) on the square and b / (3 pi^2) on the cube. The sines are
  // taken once per grid line; a factor 1 stands in for z on the square.
  std::vector<double> sinX(N), sinY(N), sinZ(nz, 1.0);
  for (int i = 0; i < N; ++i) sinX[i] = std::sin((i * hx) * kPi);
  for (int j = 0; j < N; ++j) sinY[j] = std::sin((j * hy) * kPi);
  if (dim == 3) {
    for (int k = 0; k < nz; ++k) sinZ[k] = std::sin(kPi * (k * hz));
  }
  const double scale = dim == 3 ? 0.03377372788077926 : 0.05066059182116889;

  // The reference solution is written straight into its host block.
  Vector newX;
  newX.create(n, Device(0, 0), this->comm);
  const auto xBlock = newX.getLocalMatrix(-1);
  Value* xData = xBlock.getData();
  const int xCols = xBlock.getCols();
  newB.beginAssemble();
  for (GlobalIndex row = lo; row < hi; ++row) {
    const int m = static_cast<int>(row);
    const int k = m / NN, j = (m - NN * k) / N, i = m - NN * k - N * j;
    newB.setValue(row, Value((sinX[i] * sinY[j]) * sinZ[k]), kSetValue);
    xData[(m - static_cast<int>(lo)) * xCols] = Value(((scale * sinX[i]) * sinY[j]) * sinZ[k]);
  }
  if (rank0) LOG(INFO) << "finish add values to b";
  newB.endAssemble();
  if (rank0) {
    LOG(INFO) << "finish assemble to b";
    LOG(INFO) << "End assembling poisson A and b";
  }
  LOG(INFO) << "A nnz " << newA.getNnzs();

  // The assembly store keeps every entry after endAssemble, so that further
  // setValue calls could continue the assembly; the finished system needs only
  // the column blocks, so A is handed out as a matrix of those blocks (shared)
  // and the store goes with newA. It is most of the assembly's memory.
  std::vector<typename Matrix::LocalMatrix> blocks;
  for (int k = 0; k < newA.getColPartitioner().getNumParts(); ++k) blocks.push_back(newA.getLocalMatrix(k));
  Matrix assembled;
  assembled.create(newA.getRowPartitioner(), newA.getColPartitioner(), blocks, newA.getDevice(), this->comm);
  newA = Matrix();

  const Matrix onA = assembled.toDevice(this->device);
  const Vector onX = newX.toDevice(this->device);
  const Vector onB = newB.toDevice(this->device);
  A = onA;
  x = onX;
  b = onB;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void MatrixMarket_T<Value, GlobalIndex, LocalIndex>::create(const nlohmann::json& params) {
  if (!params.is_object()) return;
  this->readDevice(params);
  if (params.contains("filename_A")) filename_A = params.at("filename_A").get<std::string>();
  if (params.contains("filename_b")) filename_b = params.at("filename_b").get<std::string>();
  if (params.contains("filename_x")) filename_x = params.at("filename_x").get<std::string>();
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void MatrixMarket_T<Value, GlobalIndex, LocalIndex>::generate(Matrix& A, Vector& x, Vector& b) {
  typename Matrix::LocalMatrix localA;
  typename Vector::LocalMatrix localX, localB;
  if (this->myrank == 0) {
    if (!filename_A.empty()) {
      LOG(INFO) << "Load A from " << filename_A;
      readNamedFile("filename_A", filename_A, [&](std::istream& is) { localA.loadFromStream(is); });
    }
    if (!filename_x.empty()) {
      LOG(INFO) << "Load x from " << filename_x;
      readNamedFile("filename_x", filename_x, [&](std::istream& is) { localX.loadFromStream(is); });
    }
    if (!filename_b.empty()) {
      LOG(INFO) << "Load b from " << filename_b;
      readNamedFile("filename_b", filename_b, [&](std::istream& is) { localB.loadFromStream(is); });
    }
  }
  Matrix newA;
  newA.scatter(this->comm, 0, localA);
  Vector newX, newB;
  newX.scatter(this->comm, 0, localX);
  newB.scatter(this->comm, 0, localB);
  const Matrix onA = newA.toDevice(this->device);
  const Vector onX = newX.toDevice(this->device);
  const Vector onB = newB.toDevice(this->device);
  A = onA;
  x = onX;
  b = onB;
}

// The base's instantiation compiles its accessor, and so creates the factories.
#define QUARN_INSTANTIATE_TESTCASE(Class, V, G, L) \
  template class Class<V, G, L>;                   \
  template class Factory<Class<V, G, L>>;          \
  template class PoissonFDM_T<V, G, L>;
QUARN_TESTCASE_INSTANCES(QUARN_INSTANTIATE_TESTCASE, TestCaseT)
#undef QUARN_INSTANTIATE_TESTCASE
template class MatrixMarket_T<double, long, int>;
template class MatrixMarket_T<Complex<double>, long, int>;

QUARN_REGISTER_COMPONENT(TestCaseT, PoissonFDM, PoissonFDM_T, float64, int64_t, int);
QUARN_REGISTER_COMPONENT(TestCaseT, PoissonFDM, PoissonFDM_T, float64, int, int);
QUARN_REGISTER_COMPONENT(TestCaseT, PoissonFDM, PoissonFDM_T, complex64, int64_t, int);
QUARN_REGISTER_COMPONENT(TestCaseT, PoissonFDM, PoissonFDM_T, complex64, int, int);
QUARN_REGISTER_COMPONENT(TestCaseT, MatrixMarket, MatrixMarket_T, float64, int64_t, int);
QUARN_REGISTER_COMPONENT(TestCaseT, MatrixMarket, MatrixMarket_T, complex64, int64_t, int);

}  // namespace quarn
