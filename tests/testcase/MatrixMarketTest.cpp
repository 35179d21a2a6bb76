/*
 * Tests the "MatrixMarket" problem, which loads a matrix A and optional vectors x and b from
 * Matrix Market files named in its JSON parameters. SystemFiles writes one 3 x 3 coordinate file
 * and two 3 x 1 array files into a ScratchDir and keeps the values they should load to. Each test
 * compares those values with what generate puts into the handles. The typed suite loads on the
 * fixture's devices for real and complex values, and the plain tests cover absent or empty names,
 * unreadable files and how the creator reads its keys. LogCapture gathers the problem's log lines
 * so tests can check which files were loaded and in what order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "common/ScratchDir.h"
#include "testcase/TestCaseTesting.h"

namespace quarn {
namespace test {
namespace {

using json = nlohmann::json;
using testing::HasSubstr;

// Every test builds its problem through the factory by name, so the creator's key handling is
// exercised along with generate.
template <class V>
std::shared_ptr<Problem<V>> matrixMarket(const json& params) {
  return makeProblem<V>("MatrixMarket", params);
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before any problem opens it.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// One value in the text of V's files: "re" for real types, "re+jim" for complex ones.
template <class V>
std::string valueText(double re, double im) {
  std::ostringstream text;
  text << re;
  // The sign goes before j and the magnitude after it, so (0.5, -2) becomes "0.5-j2" and (2, 1)
  // becomes "2+j1". Real types write only "0.5" and drop im.
  if (IsComplex<V>::value) text << (im < 0 ? "-j" : "+j") << (im < 0 ? -im : im);
  return text.str();
}

template <class V>
const char* field() {
  // The header's field word has to agree with the form valueText writes for the same V.
  return IsComplex<V>::value ? "complex" : "real";
}

// A 3 x 3 coordinate file and two 3 x 1 array files in dir, and what they hold.
template <class V>
struct SystemFiles {
  explicit SystemFiles(const ScratchDir& dir) : A(dir / "A.mtx"), x(dir / "x.mtx"), b(dir / "b.mtx") {
    std::ostringstream a;
    // The size line declares 3 rows, 3 columns and 4 entries, and the "%" line checks that the
    // reader skips comment lines.
    a << "%%MatrixMarket matrix coordinate " << field<V>() << " general\n% a comment\n3 3 4\n";
    // Entries are 1-based (row, column) pairs (1,1), (2,1), (2,3) and (3,2), which land at
    // row-major indices 0, 3, 5 and 7 of denseA.
    a << "1 1 " << valueText<V>(2, 1) << "\n2 1 " << valueText<V>(-1, 0) << "\n2 3 " << valueText<V>(0.5, -2)
      << "\n3 2 " << valueText<V>(4, 0) << "\n";
    writeText(A, a.str());
    writeText(x, array({{1, 0}, {2, -1}, {3, 0}}));
    writeText(b, array({{-4, 0}, {5, 2}, {6.5, 0}}));
  }
  static std::string array(const std::vector<std::pair<double, double>>& values) {
    std::ostringstream text;
    // "3 1" is the shape line of an array file, which has no entry count. One value per line
    // follows, three in all here.
    text << "%%MatrixMarket matrix array " << field<V>() << " general\n3 1\n";
    for (const auto& v : values) text << valueText<V>(v.first, v.second) << "\n";
    return text.str();
  }
  // A as dense row-major values: the order of entries inside a row is the reader's.
  std::vector<V> denseA() const {
    // o is the zero that fills the five positions the coordinate file leaves out.
    const V o = val<V>(0);
    return {val<V>(2, 1), o, o, val<V>(-1), o, val<V>(0.5, -2), o, val<V>(4), o};
  }
  std::vector<V> hostX() const { return {val<V>(1), val<V>(2, -1), val<V>(3)}; }
  std::vector<V> hostB() const { return {val<V>(-4), val<V>(5, 2), val<V>(6.5)}; }

  std::string A, x, b;
};

template <class P>
class MatrixMarketOnDevices : public TypedDeviceTest<P> {};
using MatrixMarketValues = OnParityDevices<double, Complex<double>>;
TYPED_TEST_SUITE(MatrixMarketOnDevices, MatrixMarketValues, DeviceTypeNames);

TYPED_TEST(MatrixMarketOnDevices, LoadsTheThreeFilesInOrder) {
  using V = typename TypeParam::Value;
  const Device device = this->device();
  const ScratchDir dir;
  const SystemFiles<V> files(dir);
  // The lines follow A, x, b whatever the order of the keys.
  const auto problem = matrixMarket<V>(
      {{"filename_x", files.x}, {"filename_b", files.b}, {"device", device.getString()}, {"filename_A", files.A}});
  // One problem object serves both calls, so a second load must produce the same system as the
  // first.
  for (int call = 0; call < 2; ++call) {  // every call reads the files anew
    SCOPED_TRACE(call);
    // The capture is made inside the loop so that each call is checked for exactly its own three
    // log lines.
    LogCapture log;
    ParCSRMatrixT<V, long, int> A;
    ParMatrixT<V, long, int> x, b;
    problem->generate(A, x, b);
    EXPECT_EQ(problemLines(log), (std::vector<std::string>{"Load A from " + files.A, "Load x from " + files.x,
                                                            "Load b from " + files.b}));
    EXPECT_EQ(A.getDevice(), device);
    EXPECT_EQ(x.getDevice(), device);
    EXPECT_EQ(b.getDevice(), device);
    EXPECT_EQ(A.getComm(), 0x44000000);
    EXPECT_EQ(x.getComm(), 0x44000000);
    const HostSystem<V> s = hostSystem(A, x, b);
    EXPECT_EQ(s.rows, 3);
    EXPECT_EQ(s.cols, 3);
    EXPECT_EQ(A.getNnzs(), 4);
    // denseOf expands local block 0 to 3 x 3, so the check does not depend on the order of entries
    // within a row.
    EXPECT_EQ(denseOf(A.getLocalMatrix(0), 3, 3), files.denseA());
    EXPECT_EQ(s.x, files.hostX());
    EXPECT_EQ(s.b, files.hostB());
  }
}

class MatrixMarketDevices : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(MatrixMarketDevices);

// An A never read is 0 x 0; a file without entries gives its shape without blocks.
TEST_P(MatrixMarketDevices, MatrixWithoutEntries) {
  const ScratchDir dir;
  const SystemFiles<double> files(dir);
  // The size line "3 4 0" gives 3 rows, 4 columns and no entries, so A takes that shape with
  // nothing stored.
  writeText(dir / "empty.mtx", "%%MatrixMarket matrix coordinate real general\n3 4 0\n");
  struct Case {
    std::string filename_A;
    long rows, cols;
  };
  // Neither case names b, so b comes back with 0 rows while x still loads from its file.
  for (const Case& c : {Case{"", 0, 0}, Case{dir / "empty.mtx", 3, 4}}) {
    SCOPED_TRACE(c.filename_A);
    const auto problem =
        matrixMarket<double>({{"device", device().getString()}, {"filename_A", c.filename_A}, {"filename_x", files.x}});
    ParCSRMatrixT<double, long, int> A;
    ParMatrixT<double, long, int> x, b;
    problem->generate(A, x, b);
    EXPECT_EQ(A.getRows(), c.rows);
    EXPECT_EQ(A.getCols(), c.cols);
    EXPECT_EQ(A.getNnzs(), 0);
    EXPECT_EQ(A.getDevice(), device());
    EXPECT_EQ(valuesOf(x), files.hostX());
    EXPECT_EQ(b.getRows(), 0);
  }
}

// Only A is read, and filename_b is an empty string. x and b start as 2 x 1 handles and must come
// back 0 x 0 rather than keep their old contents.
TEST(MatrixMarket, OnlyTheMatrixGivesEmptyVectors) {
  const ScratchDir dir;
  const SystemFiles<double> files(dir);
  const auto problem = matrixMarket<double>({{"filename_A", files.A}, {"filename_b", ""}});
  LogCapture log;
  ParCSRMatrixT<double, long, int> A;
  auto x = makeParMatrix<ParMatrixT<double, long, int>>(2, 1, {1.0, 2.0});
  auto b = x;
  problem->generate(A, x, b);
  EXPECT_EQ(problemLines(log), std::vector<std::string>{"Load A from " + files.A});
  EXPECT_EQ(denseOf(A.getLocalMatrix(0), 3, 3), files.denseA());
  for (const auto* v : {&x, &b}) {
    EXPECT_EQ(v->getRows(), 0);
    EXPECT_EQ(v->getCols(), 0);
  }
}

TEST(MatrixMarket, UnreadableFileChangesNothingAndNamesKeyAndPath) {
  const ScratchDir dir;
  const SystemFiles<double> files(dir);
  // The shape line "3 1 7" has a third number, and the case using this file expects "invalid
  // matrix format" in the message.
  writeText(dir / "bad.mtx", "%%MatrixMarket matrix array real general\n3 1 7\n1\n2\n3\n");
  const std::string missing = dir / "missing.mtx";
  struct Case {
    json params;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {{{"filename_A", missing}, {"filename_x", files.x}}, {"\"filename_A\"", missing}},
      {{{"filename_A", files.A}, {"filename_x", missing}, {"filename_b", files.b}}, {"\"filename_x\"", missing}},
      {{{"filename_A", files.A}, {"filename_b", dir / ""}}, {"\"filename_b\"", dir / ""}},
      {{{"filename_A", files.A}, {"filename_x", dir / "bad.mtx"}},
       {"\"filename_x\"", dir / "bad.mtx", "invalid matrix format"}},
      {{{"filename_A", files.b}}, {"\"filename_A\"", files.b}},  // an array file is no coordinate file
  };
  // In the second case A loads before x fails, yet A must still hold its old 1 x 1 matrix
  // afterwards. So nothing reaches the handles until every named file has been read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const auto problem = matrixMarket<double>(c.params);
    auto A = makeParCsr<ParCSRMatrixT<double, long, int>>(1, 1, {0, 1}, {0}, {7.0});
    auto x = makeParMatrix<ParMatrixT<double, long, int>>(2, 1, {1.0, 2.0});
    auto b = makeParMatrix<ParMatrixT<double, long, int>>(1, 1, {3.0});
    // try/catch is used instead of EXPECT_THROW so the message can be checked for the key and the
    // path.
    try {
      problem->generate(A, x, b);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      for (const std::string& word : c.words) EXPECT_THAT(e.what(), HasSubstr(word));
    }
    EXPECT_EQ(host(A.getLocalMatrix(0)), (HostCsr<double>{{0, 1}, {0}, {7.0}}));
    EXPECT_EQ(valuesOf(x), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(valuesOf(b), std::vector<double>{3.0});
  }
}

TEST(MatrixMarketCreator, ReadsItsKeys) {
  const auto problem = std::dynamic_pointer_cast<MatrixMarket_T<double, long, int>>(
      matrixMarket<double>({{"filename_A", " a b.mtx"}, {"filename_x", ""}, {"other", 1}, {"device", "cpu:0"}}));
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->filename_A, " a b.mtx");
  EXPECT_EQ(problem->filename_b, "");
  EXPECT_EQ(problem->filename_x, "");
  EXPECT_EQ(problem->device, Device(0, 0));
  EXPECT_EQ(problem->comm, 0x44000000);
  // Parameters that are not an object (null, a string, an array) still yield a problem with no A
  // file.
  for (const json& params : {json(), json("A.mtx"), json::array()}) {
    const auto plain = std::dynamic_pointer_cast<MatrixMarket_T<double, long, int>>(matrixMarket<double>(params));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->filename_A, "");
  }
  for (const json& params : {json{{"filename_A", 3}}, json{{"filename_b", nullptr}}, json{{"device", 1}}}) {
    SCOPED_TRACE(params.dump());
    try {
      matrixMarket<double>(params);
      ADD_FAILURE() << "no exception";
    } catch (const json::type_error& e) {
      // In nlohmann json, id 302 is the type error raised when a value is read as the wrong type.
      EXPECT_EQ(e.id, 302);
    }
  }
  // A device string the creator refuses throws std::invalid_argument, not a json error.
  EXPECT_THROW(matrixMarket<double>({{"device", "cuda:3"}}), std::invalid_argument);
}

}  // namespace
}  // namespace test
}  // namespace quarn
