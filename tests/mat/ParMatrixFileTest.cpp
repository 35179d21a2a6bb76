// Matrix Market array files of the distributed dense matrix and the names of
// distributed files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/ScratchDir.h"
#include "common/TestDevices.h"
#include "mat/ParMatrixTesting.h"
#include "mat/PartFileName.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Vec = ParMatrixT<double, long, int>;

// Only a final lowercase ".mtx" is cut before the part suffix is added. An uppercase ".MTX",
// "_mtx", a directory named with mtx and a ".mtx" not at the end all stay whole, and ".mtx" alone
// leaves just the suffix.
TEST(PartFileName, OnlyATrailingMtxIsCut) {
  const std::pair<const char*, const char*> cases[] = {
      {"out/A.mtx", "out/A.part0+0.1.mtx"},
      {"A", "A.part0+0.1.mtx"},
      {"A.MTX", "A.MTX.part0+0.1.mtx"},
      {"A_mtx", "A_mtx.part0+0.1.mtx"},
      {"data/xmtx/A.mtx", "data/xmtx/A.part0+0.1.mtx"},
      {"d.mtx/A.mtx", "d.mtx/A.part0+0.1.mtx"},
      {"A.mtx.bak", "A.mtx.bak.part0+0.1.mtx"},
      {".mtx", ".part0+0.1.mtx"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(partFileName(path, 0, 0, 1), name) << path;
  // The three numbers go into the suffix in order, as ".part<a>+<b>.<c>.mtx".
  EXPECT_EQ(partFileName("B.mtx", 2, 3, 4), "B.part2+3.4.mtx");
}

template <class M>
class ParMatrixFileTest : public testing::Test {};
TYPED_TEST_SUITE(ParMatrixFileTest, test::AllParMatrices);

TYPED_TEST(ParMatrixFileTest, RoundTripThroughTheBlockFile) {
  using V = test::ValueT<TypeParam>;
  const ScratchDir dir;
  const std::vector<V> values{val<V>(1.5, -2), val<V>(-3, 0.25), val<V>(1234567, 7), val<V>(0, 1)};
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "compact");
    // The write form is switched while this object lives: strict writes one value per line,
    // compact one row per line (see TextLayoutAndGpuMatricesWriteTheHostText).
    const test::StrictMatrixMarket mode(strict);
    for (const Device& device : test::parityDevices()) {
      SCOPED_TRACE(device.getString());
      const TypeParam m = makeParMatrix<TypeParam>(2, 2, values, device);
      // saveToFile writes the single part under its part name, which is why the load reads
      // A.part0+0.1.mtx rather than A.mtx.
      m.saveToFile(dir / "A.mtx");
      // loaded starts with a different shape and communicator 3; after the load it has the file's
      // shape, the host device and kWorld, whatever device it was built on.
      TypeParam loaded(1, 1, device, 3);
      loaded.loadFromFile(dir / "A.part0+0.1.mtx");
      EXPECT_EQ(loaded.getRows(), 2);
      EXPECT_EQ(loaded.getCols(), 2);
      EXPECT_EQ(loaded.getDevice(), Device(0, 0));
      EXPECT_EQ(loaded.getComm(), kWorld);
      // The values are compared exactly, so the printed digits must carry each value, including
      // 1234567, without loss.
      EXPECT_TRUE(valuesOf(loaded) == values);
    }
  }
}

TEST(ParMatrixFile, TextLayoutAndGpuMatricesWriteTheHostText) {
  const std::string compact =
      "%%MatrixMarket matrix array real general\n2 2\n1.000000e+00 2.500000e+00\n-3.000000e+00 4.000000e+00\n";
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const Vec m = makeParMatrix<Vec>(2, 2, {1, 2.5, -3, 4}, device);
    std::ostringstream os;
    m.saveToStream(os);
    // The compact text has one matrix row per line in %e with six digits, and it is the same text
    // whether the matrix sits on the host or a GPU.
    EXPECT_EQ(os.str(), compact);
    const test::StrictMatrixMarket strict(true);
    std::ostringstream one;
    m.saveToStream(one);
    EXPECT_EQ(one.str(),
              "%%MatrixMarket matrix array real general\n2 2\n1.000000e+00\n2.500000e+00\n-3.000000e+00\n"
              "4.000000e+00\n");
  }
  std::ostringstream empty;
  Vec().saveToStream(empty);
  // An empty matrix writes only the header and its size line "0 0".
  EXPECT_EQ(empty.str(), "%%MatrixMarket matrix array real general\n0 0\n");
  std::ostringstream ints;
  makeParMatrix<ParMatrixT<int, int, int>>(1, 2, {7, -8}).saveToStream(ints);
  // An integer matrix still declares "real" in the header but prints plain integers, with no
  // exponent.
  EXPECT_EQ(ints.str(), "%%MatrixMarket matrix array real general\n1 2\n7 -8\n");
}

// Every failing read raises naming its input and leaves the matrix as it was.
TEST(ParMatrixFile, FailedLoadsRaiseAndChangeNothing) {
  const ScratchDir dir;
  // The file declares 3 values but holds only 2.
  std::ofstream(dir / "truncated.mtx") << "%%MatrixMarket matrix array real general\n3 1\n1\n2\n";
  std::ofstream(dir / "empty.mtx") << "";
  // The header is followed only by a comment, so there is no size line.
  std::ofstream(dir / "comments.mtx") << "%%MatrixMarket matrix array real general\n% nothing else\n";
  // The second value is a word, not a number.
  std::ofstream(dir / "word.mtx") << "2 1\n1\nx\n";
  const Vec original = makeParMatrix<Vec>(2, 1, {5, 6});
  for (const char* name : {"missing.mtx", "truncated.mtx", "empty.mtx", "comments.mtx", "word.mtx", ""}) {
    SCOPED_TRACE(name);
    // Each attempt starts from a fresh copy, so a partial read would show up as a changed shape or
    // changed values.
    Vec m = original;
    const std::string path = dir / name;  // "" names the directory itself
    try {
      m.loadFromFile(path);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // The message must contain the full path that was tried.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(m.getRows(), 2);
    EXPECT_EQ(valuesOf(m), (std::vector<double>{5, 6}));
  }
  std::istringstream failed("1 1\n3\n");
  failed.setstate(std::ios::failbit);
  Vec m = original;
  m.loadFromStream(failed);  // a failed stream is no input: no change, no error
  EXPECT_EQ(valuesOf(m), (std::vector<double>{5, 6}));
}

TEST(ParMatrixFile, UnwritableFileRaisesNamingIt) {
  const ScratchDir dir;
  const Vec m = makeParMatrix<Vec>(1, 1, {1});
  // Missing parent directories are not created, so the write fails; the error names the part file
  // name derived from the path, not the path as given.
  const std::string path = dir / "no/such/dir/A.mtx";
  try {
    m.saveToFile(path);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir / "no/such/dir/A.part0+0.1.mtx"), std::string::npos) << e.what();
  }
}

TEST(ParMatrixFile, OneSizeFieldReadsAColumn) {
  // A single size field is taken as the row count with one column, and values are read across line
  // breaks, so "1 2" on one line fills two rows.
  std::istringstream in("%%MatrixMarket matrix array real general\n3\n1 2\n3\n");
  Vec m;
  m.loadFromStream(in);
  EXPECT_EQ(m.getRows(), 3);
  EXPECT_EQ(m.getCols(), 1);
  EXPECT_EQ(valuesOf(m), (std::vector<double>{1, 2, 3}));
}

}  // namespace
}  // namespace quarn
