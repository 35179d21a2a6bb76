// Matrix Market coordinate files of the distributed CSR matrix and the local
// CSR reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/DeviceFixture.h"
#include "common/ScratchDir.h"
#include "common/TestDevices.h"
#include "mat/MatrixTesting.h"
#include "mat/ParCSRMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using M = ParCSRMatrixT<double, long, int>;
using C = ParCSRMatrixT<Complex<double>, long, int>;

// Builds a 3 x 3 identity with row pointers {0, 1, 2, 3} and one diagonal entry per row; it
// defaults to Device(0, 0), the device that a matrix read from a file lands on.
template <class Mat>
Mat identity3(const Device& device = Device(0, 0)) {
  using V = test::ValueT<Mat>;
  return test::makeParCsr<Mat>(3, 3, {0, 1, 2, 3}, {0, 1, 2}, test::vals<V>({1, 1, 1}), device);
}

// saveToFile never writes the given path itself: it writes one block file whose name is derived
// from that path, as the BlockFileNames table shows, and a GPU matrix produces the same text. Each
// double is printed in exponent form with six digits.
TEST(ParCSRMatrixFile, IdentityFileIsExact) {
  for (const Device& device : test::parityDevices()) {  // a GPU matrix writes the same host text
    ScratchDir dir;
    identity3<M>(device).saveToFile(dir / "A.mtx");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"A.part0+0.1.mtx"}));
    EXPECT_EQ(fileText(dir / "A.part0+0.1.mtx"),
              "%%MatrixMarket matrix coordinate real general\n3 3 3\n1 1 1.000000e+00\n2 2 1.000000e+00\n"
              "3 3 1.000000e+00\n");
  }
  // An int-valued matrix keeps the "real" field in its header but prints plain integers with no
  // exponent.
  ScratchDir dir;
  identity3<ParCSRMatrixT<int, int, int>>().saveToFile(dir / "I.mtx");
  EXPECT_EQ(fileText(dir / "I.part0+0.1.mtx"), "%%MatrixMarket matrix coordinate real general\n3 3 3\n1 1 1\n2 2 1\n3 3 1\n");
}

// The switch changes only how a complex value is written. Strict writes the real and imaginary
// parts as two numbers, and compact joins them as "re-jim", with the sign before the j. Both forms
// must read back to 1 - 2i.
TEST(ParCSRMatrixFile, ComplexEntriesUnderBothSwitches) {
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "compact");
    // The mode is set for one loop pass only, so each pass starts from its own setting.
    test::StrictMatrixMarket mode(strict);
    ScratchDir dir;
    const C A = test::makeParCsr<C>(1, 2, {0, 1}, {1}, {Complex<double>(1, -2)});
    A.saveToFile(dir / "Z.mtx");
    const std::string text = fileText(dir / "Z.part0+0.1.mtx");
    const std::string line = strict ? "1 2 1.000000e+00 -2.000000e+00\n" : "1 2 1.000000e+00-j2.000000e+00\n";
    EXPECT_EQ(text, "%%MatrixMarket matrix coordinate complex general\n1 2 1\n" + line);
    C back;
    back.loadFromFile(dir / "Z.part0+0.1.mtx");
    // The file holds the one-based position "1 2", which is read back as the zero-based (0, 1).
    EXPECT_EQ(back.getElementValue(0, 1, nullptr), Complex<double>(1, -2));
  }
  // Either text reads under either switch.
  for (const bool strict : {false, true}) {
    test::StrictMatrixMarket mode(strict);
    // Reading accepts both layouts under both settings, so the switch affects writing only.
    for (const char* value : {"1.5 -2.5", "1.5-j2.5"}) {
      SCOPED_TRACE(std::string(value) + (strict ? ", strict" : ", compact"));
      std::istringstream is(std::string("%%MatrixMarket matrix coordinate complex general\n1 2 1\n1 2 ") + value);
      C m;
      m.loadFromStream(is);
      EXPECT_EQ(m.getElementValue(0, 1, nullptr), Complex<double>(1.5, -2.5));
    }
  }
}

// Only a trailing ".mtx" in the file name is replaced. A name without an extension gets the suffix
// appended, "A.mtx.bak" keeps its whole name, and the dot in "mtx.dir" is not taken for an
// extension.
TEST(ParCSRMatrixFile, BlockFileNames) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"A.mtx", "A.part0+0.1.mtx"},
      {"sub/A.mtx", "sub/A.part0+0.1.mtx"},
      {"A", "A.part0+0.1.mtx"},
      {"A.mtx.bak", "A.mtx.bak.part0+0.1.mtx"},
      {"mtx.dir/A.mtx", "mtx.dir/A.part0+0.1.mtx"},
  };
  for (const auto& [path, expected] : table) {
    SCOPED_TRACE(path);
    ScratchDir dir;
    // Both parent directories are made up front so that every table path has an existing parent.
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / "mtx.dir");
    identity3<M>().saveToFile(dir / path);
    EXPECT_TRUE(fs::exists(dir / expected));
  }
}

// A matrix with no stored block writes no file at all. A path into a missing directory raises, and
// the message names the derived block file, not the given path.
TEST(ParCSRMatrixFile, NoBlockNoFileAndUnwritableFilesRaise) {
  ScratchDir dir;
  M zero;
  zero.create(3, 3, Device(0, 0), kWorld);
  zero.saveToFile(dir / "Z.mtx");
  EXPECT_TRUE(dir.files().empty());
  const M A = identity3<M>();
  try {
    A.saveToFile(dir / "missing/A.mtx");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing/A.part0+0.1.mtx"), std::string::npos) << e.what();
  }
  // The failed write leaves the matrix's three entries in place.
  EXPECT_EQ(A.getNnzs(), 3);
}

// Each text read into a fresh matrix: the dense result, or a failure that
// leaves the matrix as it was.
TEST(ParCSRMatrixFile, ReaderTable) {
  // The rows and cols fields are checked only when dense is non-empty.
  struct Case {
    const char* name;
    std::string text;
    int rows, cols;
    std::vector<double> dense;  // empty: the read must fail
  };
  const std::string banner = "%%MatrixMarket matrix coordinate real general\n";
  // 2147483647 is the int maximum, so rows + 1 row pointers no longer fit. Symmetric files mirror
  // (2, 1) to (1, 2), skew-symmetric files negate the mirror, a real Hermitian file mirrors it
  // unchanged, and pattern entries become 1. Duplicates are not summed: the last one wins.
  const std::vector<Case> cases = {
      {"headers and blank lines", "\n% one\n%% two\n\n2 2 1\n1 2 3.5\n", 2, 2, {0, 3.5, 0, 0}},
      {"no banner", "2 2 2\n1 1 1\n2 2 2\n", 2, 2, {1, 0, 0, 2}},
      {"blank lines between entries", banner + "2 2 2\n1 1 1\n \n2 2 2\n", 2, 2, {1, 0, 0, 2}},
      {"an entry across lines", banner + "2 2 2\n1\n1 1 2 2\n2\n", 0, 0, {}},
      {"a number too many", banner + "2 2 2\n1 1 1 2\n2 2 2\n", 0, 0, {}},
      {"rows + 1 beyond int", "2147483647 1 0\n", 0, 0, {}},
      {"duplicates keep the last", banner + "2 2 2\n1 1 1\n1 1 5\n", 2, 2, {5, 0, 0, 0}},
      {"symmetric", "%%MatrixMarket matrix coordinate real symmetric\n2 2 2\n1 1 1\n2 1 3\n", 2, 2, {1, 3, 3, 0}},
      {"skew-symmetric", "%%MatrixMarket matrix coordinate real skew-symmetric\n2 2 1\n2 1 3\n", 2, 2, {0, -3, 3, 0}},
      {"hermitian (real)", "%%MatrixMarket matrix coordinate real Hermitian\n2 2 1\n2 1 3\n", 2, 2, {0, 3, 3, 0}},
      {"pattern", "%%MatrixMarket matrix coordinate pattern general\n2 3 2\n1 3\n2 1\n", 2, 3, {0, 0, 1, 1, 0, 0}},
      {"integer field", "%%MatrixMarket matrix coordinate integer general\n1 1 1\n1 1 4\n", 1, 1, {4}},
      {"nnz 0", banner + "2 3 0\n", 2, 3, {0, 0, 0, 0, 0, 0}},
      {"no size line", "% only\n", 0, 0, {}},
      {"size line not three integers", "2 2\n", 0, 0, {}},
      {"negative size", "-2 2 0\n", 0, 0, {}},
      {"size beyond int", "3000000000 2 0\n", 0, 0, {}},
      {"stream ends early", banner + "2 2 2\n1 1 1\n", 0, 0, {}},
      {"wrong token", banner + "2 2 1\n1 x 1\n", 0, 0, {}},
      {"row outside", banner + "2 2 1\n3 1 1\n", 0, 0, {}},
      {"row 0", banner + "2 2 1\n0 1 1\n", 0, 0, {}},
      {"column outside", banner + "2 2 1\n1 3 1\n", 0, 0, {}},
      {"complex field into reals", "%%MatrixMarket matrix coordinate complex general\n1 1 1\n1 1 1 0\n", 0, 0, {}},
      {"array", "%%MatrixMarket matrix array real general\n1 1\n1\n", 0, 0, {}},
      {"unknown word", "%%MatrixMarket matrix coordinate real twisted\n1 1 1\n1 1 1\n", 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the identity, so a failed read can be seen to leave the matrix as it
    // was.
    M m = identity3<M>();
    // This is a second handle. A successful read must not change it (checked below), so a load
    // replaces m's matrix rather than writing into the shared one.
    const M before = m;
    std::istringstream is(c.text);
    if (c.dense.empty()) {
      EXPECT_THROW(m.loadFromStream(is), std::runtime_error);
      EXPECT_EQ(m.getRows(), 3);
      // Compares the values with the untouched handle to show that nothing was half-written.
      EXPECT_EQ(m.getLocalMatrix(0).getValues(), before.getLocalMatrix(0).getValues());
      continue;
    }
    m.loadFromStream(is);
    EXPECT_EQ(m.getRows(), c.rows);
    EXPECT_EQ(m.getCols(), c.cols);
    // A read result is always on kWorld and Device(0, 0), whatever the target matrix held before.
    EXPECT_EQ(m.getComm(), kWorld);
    EXPECT_EQ(m.getDevice(), Device(0, 0));
    EXPECT_EQ(test::denseOf(m), c.dense);
    EXPECT_EQ(before.getRows(), 3);  // the other handle keeps its matrix
  }
}

// The reader is host code; what it read serves on either device alike.
class ParCSRMatrixFileRead : public test::DeviceTest {};

// The standard two-number complex layout is read under the compact setting, then moved to the
// suite's device, where its entries must be the same.
TEST_P(ParCSRMatrixFileRead, StandardComplexLayoutServesOnTheDevice) {
  test::StrictMatrixMarket compact(false);
  std::istringstream is("%%MatrixMarket matrix coordinate complex general\n2 2 2\n1 1 1 2\n2 2 3 4\n");
  C m;
  m.loadFromStream(is);
  const C onDevice = m.toDevice(device());
  EXPECT_EQ(onDevice.getDevice(), device());
  using Z = Complex<double>;
  EXPECT_EQ(test::denseOf(onDevice), (std::vector<Z>{Z(1, 2), Z(0, 0), Z(0, 0), Z(3, 4)}));
}
QUARN_INSTANTIATE_DEVICE_SUITE(ParCSRMatrixFileRead);

// With nnz 0 the local reader still builds rows + 1 row pointers, all zero.
TEST(ParCSRMatrixFile, LocalReaderGivesZeroRowPointersWithoutEntries) {
  CSRMatrixT<double, int> local;
  std::istringstream is("2 3 0\n");
  local.loadFromStream(is);
  EXPECT_EQ(local.getRows(), 2);
  EXPECT_EQ(local.getCols(), 3);
  EXPECT_EQ(test::host(local).rowPtr, (std::vector<int>{0, 0, 0}));
  // A failed stream changes nothing.
  std::istringstream failed("1 1 1\n1 1 1\n");
  failed.setstate(std::ios::failbit);
  // A stream already in the fail state is not read. The call returns without raising, and the
  // earlier 2 x 3 matrix stays.
  local.loadFromStream(failed);
  EXPECT_EQ(local.getRows(), 2);
}

// Opening a missing path raises with the path in the message and leaves the matrix as it was.
TEST(ParCSRMatrixFile, MissingPathRaisesAndChangesNothing) {
  ScratchDir dir;
  M m = identity3<M>();
  try {
    m.loadFromFile(dir / "absent.mtx");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("absent.mtx"), std::string::npos) << e.what();
  }
  EXPECT_EQ(m.getNnzs(), 3);
  // A directory opens but cannot be read.
  EXPECT_THROW(m.loadFromFile(dir / ""), std::runtime_error);
  EXPECT_EQ(m.getNnzs(), 3);
}

template <class Mat>
class ParCSRMatrixFileRoundTrip : public testing::Test {};
TYPED_TEST_SUITE(ParCSRMatrixFileRoundTrip, test::AllParCSRMatrices);

// The matrix is assembled on communicator kWorld + 5 on each device, but the read-back copy is
// always on kWorld and Device(0, 0). The reference is therefore A moved to Device(0, 0).
TYPED_TEST(ParCSRMatrixFileRoundTrip, AssembledMatrixComesBack) {
  using V = test::ValueT<TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    TypeParam A;
    A.create(3, 4, device, kWorld + 5);
    A.beginAssemble();
    A.setValue(0, 3, test::val<V>(-2.5, 1.25), kSetValue);
    A.setValue(2, 0, test::val<V>(7, -3), kSetValue);
    A.setValue(1, 1, test::val<V>(0.125), kSetValue);
    A.endAssemble();
    ScratchDir dir;
    A.saveToFile(dir / "R.mtx");
    TypeParam back;
    back.loadFromFile(dir / "R.part0+0.1.mtx");
    // Puts each row's entries in column order before the comparison.
    back.sortRows();
    EXPECT_EQ(back.getComm(), kWorld);
    EXPECT_EQ(back.getDevice(), Device(0, 0));
    EXPECT_EQ(test::denseOf(back), test::denseOf(A.toDevice(Device(0, 0))));
  }
}

}  // namespace
}  // namespace quarn
