// Test problems: a complete linear system A x = b, with a reference solution x,
// made by name for drivers and tests. "PoissonFDM" assembles the finite-difference
// negative Laplacian of the unit square or cube; "MatrixMarket" reads the system
// from files. A problem is configured once by its creator and generate may be
// called any number of times.
//
// The problems sit on top of the distributed matrices although they live here.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kernels/Complex.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"
#include "operators/OperatorInstances.h"
#include "utils/Device.h"
#include "utils/FactoryFwd.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class TestCaseT {
 public:
  using Matrix = ParCSRMatrixT<Value, GlobalIndex, LocalIndex>;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;

  // The registry of test problems of this instance ("testcase_type").
  static Factory<TestCaseT>& getFactory();

  // A, x (reference solution) and b become a new system on `device`; what the
  // handles held before is dropped (other handles keep it). Precondition: the
  // problem was configured by its creator or its create.
  virtual void generate(Matrix& A, Vector& x, Vector& b) = 0;

  Device device{0, 0};  // where generate leaves A, x and b ("device")
  int myrank = 0;       // rank-0 log lines are written only when 0
  int nprocs = 1;
  int comm = Matrix::kWorldComm;  // given to every matrix generate makes

 protected:
  // Not virtual: a problem is owned by the shared pointer its creator made for
  // the concrete class, never deleted through this base.
  ~TestCaseT() = default;

  // Applies "device" when params holds it: a non-empty name becomes the parsed
  // Device (an unknown kind gives cpu:0 after the parser's line; a bad id throws
  // the parser's "stoi"); a device the machine does not have throws
  // std::invalid_argument naming "device". Precondition: params is an object.
  void readDevice(const nlohmann::json& params);
};

QUARN_FACTORY_ACCESSOR(TestCaseT, "testcase_type")

// The five-point (2-D) or seven-point (3-D) negative Laplacian on a uniform grid
// of N points per direction, boundary points included, numbered with i fastest.
// Every row has the same diagonal; neighbours outside the grid are left out, so
// x solves A x = b on interior rows to discretisation accuracy.
template <typename Value, typename GlobalIndex, typename LocalIndex>
class PoissonFDM_T final : public TestCaseT<Value, GlobalIndex, LocalIndex> {
 public:
  using Base = TestCaseT<Value, GlobalIndex, LocalIndex>;
  using typename Base::Matrix;
  using typename Base::Vector;

  // Reads "device", "dim" and "N" (integers through readInt) when params is an
  // object. Throws the JSON type error 302 for a key of the wrong type and
  // std::invalid_argument for N < 2 or a grid of more than 2^31 - 1 unknowns.
  void create(const nlohmann::json& params);

  // Precondition: N >= 2 and N^2 (N^3 when dim is 3) <= 2^31 - 1 (else
  // std::invalid_argument, as in create).
  void generate(Matrix& A, Vector& x, Vector& b) override;

  int dim = 2;  // 3: the unit cube; any other value: the unit square
  int N = 100;  // grid points per direction
};

// A from a Matrix Market coordinate file, x and b from array files, each read
// only when its name is set (else 0 x 0).
template <typename Value, typename GlobalIndex, typename LocalIndex>
class MatrixMarket_T final : public TestCaseT<Value, GlobalIndex, LocalIndex> {
 public:
  using Base = TestCaseT<Value, GlobalIndex, LocalIndex>;
  using typename Base::Matrix;
  using typename Base::Vector;

  // Reads "device", "filename_A", "filename_b", "filename_x" (strings) when
  // params is an object; another JSON type throws the type error 302.
  void create(const nlohmann::json& params);

  // Reads every named file before changing anything: a file that cannot be
  // opened or read, or malformed text, throws std::runtime_error naming the
  // key and the path, and A, x and b stay as they were. Precondition: none.
  void generate(Matrix& A, Vector& x, Vector& b) override;

  std::string filename_A;
  std::string filename_b;
  std::string filename_x;
};

// The instances of the test problems with int global indices as well
// ("MatrixMarket" only the long ones); the library compiles every accessor
// (TestCase.cpp).
#define QUARN_TESTCASE_INSTANCES(X, Class)                                                  \
  X(Class, double, long, int) X(Class, double, int, int) X(Class, Complex<double>, long, int) \
  X(Class, Complex<double>, int, int)
QUARN_TESTCASE_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, TestCaseT)

}  // namespace quarn
