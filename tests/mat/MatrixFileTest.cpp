/*
 * Tests Matrix Market array text for Dense. In compact mode saveToStream writes one row per line
 * and complex values as a re±jim token; in strict mode it writes one value per line and complex
 * values as two numbers. Reads of both layouts agree under either switch, and doubles round-trip
 * bit for bit at precision 16. loadFromStream raises runtime_error on malformed, oversized or
 * truncated text, with a message naming what it found, and leaves the target matrix as it was.
 * Each StrictMatrixMarket object sets the switch for the code that follows it in its scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/TestDevices.h"
#include "kernels/ComplexText.h"
#include "mat/MatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

using Z = Complex<double>;

// Returns the saveToStream text, where precision is the number of digits after the point (6 gives
// 1.000000e+00).
template <class V>
std::string written(const Dense<V>& m, int precision) {
  std::ostringstream os;
  m.saveToStream(os, precision);
  return os.str();
}

TEST(MatrixFile, WritesRowsOrOneValuePerLine) {
  const auto m = makeDense<double>(2, 3, {1, 2, 3, 4, 5, 6});
  {
    // Compact mode writes one row per line, and a complex value as one token: the real part, then
    // a signed j and the imaginary part.
    test::StrictMatrixMarket mode(false);
    EXPECT_EQ(written(m, 6),
              "%%MatrixMarket matrix array real general\n2 3\n"
              "1.000000e+00 2.000000e+00 3.000000e+00\n4.000000e+00 5.000000e+00 6.000000e+00\n");
    // Integers are written without an exponent, still under the real field.
    EXPECT_EQ(written(makeDense<int>(1, 2, {7, -3}), 6), "%%MatrixMarket matrix array real general\n1 2\n7 -3\n");
    EXPECT_EQ(written(makeDense<Z>(1, 2, {Z(3, -4), Z(3, 0)}), 2),
              "%%MatrixMarket matrix array complex general\n1 2\n3.00e+00-j4.00e+00 3.00e+00+j0.00e+00\n");
  }
  // Strict mode writes one value per line in storage order, and a complex value as two
  // blank-separated numbers.
  test::StrictMatrixMarket mode(true);
  EXPECT_EQ(written(m, 6),
            "%%MatrixMarket matrix array real general\n2 3\n1.000000e+00\n2.000000e+00\n3.000000e+00\n"
            "4.000000e+00\n5.000000e+00\n6.000000e+00\n");
  EXPECT_EQ(written(makeDense<Z>(1, 1, {Z(1.5, -2.25)}), 6),
            "%%MatrixMarket matrix array complex general\n1 1\n1.500000e+00 -2.250000e+00\n");
}

TEST(MatrixFile, GpuMatricesAreWrittenFromAHostCopy) {
  for (const Device& device : test::parityDevices()) {
    // Precision 1 gives one digit after the point, and every device yields the same text, because
    // the values pass through the host.
    EXPECT_EQ(written(makeDense<float>(1, 1, {1.5f}, device), 1),
              "%%MatrixMarket matrix array real general\n1 1\n1.5e+00\n");
  }
}

TEST(MatrixFile, FailedOutputStreamRaises) {
  std::ostringstream os;
  // With badbit set the write fails, which saveToStream reports as runtime_error.
  os.setstate(std::ios::badbit);
  EXPECT_THROW(makeDense<int>(1, 1, {1}).saveToStream(os, 6), std::runtime_error);
}

TEST(MatrixFile, DoublesRoundTripBitForBitAtPrecision16) {
  // The fixed seed gives the same 200 bit patterns on every run.
  std::mt19937_64 bits(13);
  std::vector<double> values;
  for (int k = 0; k < 200; ++k) {
    double v;
    // Raw 64-bit patterns are reinterpreted as doubles and NaN and infinities are dropped, so
    // subnormals and extreme exponents are covered.
    do {
      const auto raw = bits();
      std::memcpy(&v, &raw, sizeof v);
    } while (!std::isfinite(v));
    values.push_back(v);
  }
  for (bool isStrict : {false, true}) {
    test::StrictMatrixMarket mode(isStrict);
    std::stringstream s;
    // 16 digits after the point make 17 significant digits, which is enough for any double to
    // survive the text round trip.
    makeDense<double>(20, 10, values).saveToStream(s, 16);
    Dense<double> back;
    back.loadFromStream(s);
    EXPECT_EQ(back.getRows(), 20);
    EXPECT_EQ(back.getCols(), 10);
    const auto got = hostValues(back);
    // memcmp compares bits, so it would tell -0.0 from 0.0, which EXPECT_EQ on doubles would not.
    EXPECT_EQ(std::memcmp(got.data(), values.data(), sizeof(double) * values.size()), 0);
  }
}

TEST(MatrixFile, ReadsSizeLinesAndSkipsComments) {
  const struct {
    const char* text;
    int rows, cols;
    std::vector<long> values;
  } cases[] = {{"%%MatrixMarket matrix array real general\n%c\n\n2 2\n1 2\n3 4\n", 2, 2, {1, 2, 3, 4}},
               {"4\n1 2 3 4", 4, 1, {1, 2, 3, 4}},
               {"2 1 \n5\n6\n", 2, 1, {5, 6}},
               {"2 1\r\n5\r\n6\r\n", 2, 1, {5, 6}},
               {"0 3\n", 0, 3, {}}};
  // The cases show that the banner, % comments and blank lines are skipped. A size line with one
  // number declares a column of that many rows, whose values may share a line. Trailing blanks and
  // CRLF are accepted, and 0 rows read no values.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream is(c.text);
    Dense<long> m;
    m.loadFromStream(is);
    EXPECT_EQ(m.getRows(), c.rows);
    EXPECT_EQ(m.getCols(), c.cols);
    // A loaded matrix always lands on Device(0, 0).
    EXPECT_EQ(m.getDevice(), Device(0, 0));
    EXPECT_EQ(hostValues(m), c.values);
  }
}

TEST(MatrixFile, ComplexValuesReadInTheirMode) {
  test::StrictMatrixMarket compact(false);
  // In compact mode 3.00e+00-j4.00e+00 is one value, a lone real gets imaginary part 0, and blanks
  // are allowed around the sign and j.
  std::istringstream is("3 1\n3.00e+00-j4.00e+00\n1.5\n2 + j 1");
  Dense<Z> m;
  m.loadFromStream(is);
  EXPECT_EQ(hostValues(m), (std::vector<Z>{Z(3, -4), Z(1.5, 0), Z(2, 1)}));
  test::StrictMatrixMarket strict(true);
  // Strict mode reads two numbers on one line as the real and imaginary parts.
  std::istringstream strictText("1 1\n1.0 -2.0\n");
  m.loadFromStream(strictText);
  EXPECT_EQ(hostValues(m), (std::vector<Z>{Z(1, -2)}));
}

// Malformed text raises, names what it found, and leaves the matrix as it was.
TEST(MatrixFile, MalformedTextRaisesAndChangesNothing) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {{"", "no size line"},
               {"%only a comment\n", "no size line"},
               {"2 3 4\n", "invalid matrix format: size line 1 \"2 3 4\""},
               {" 5\n", "no number in the size line 1"},
               {"\r\n", "no number in the size line 1"},
               {"   \n", "no number in the size line 1"},
               {"-2 3\n", "size out of range"},
               {"99999999999 1\n", "size out of range"},
               {"65536 65537\n", "65536 x 65537 elements exceed the int range"},
               {"2 2\n1 2\n3\n", "cannot read the value of row 1, column 1 (end of input)"},
               {"2 2\n1 x 3 4\n", "cannot read the value of row 0, column 1 (not a number)"}};
  // Rows and columns in the messages count from 0 and values are read row by row: in "1 2 / 3" the
  // fourth value, row 1, column 1, is missing. 65536 * 65537 exceeds the int range, while
  // 99999999999 is refused earlier as a size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Dense<int> m = makeDense<int>(1, 1, {42});
    const Dense<int> before = m;
    std::istringstream is(c.text);
    try {
      m.loadFromStream(is);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // The data pointer matches the one taken before the read, so a failed read leaves the storage
    // itself in place, not only its values.
    EXPECT_EQ(m.getData(), before.getData());
    EXPECT_EQ(hostValues(m), std::vector<int>{42});
  }
  Dense<Z> z = makeDense<Z>(1, 1, {Z(1, 1)});
  test::StrictMatrixMarket compact(false);
  // +k is not an imaginary marker, so the value is refused.
  std::istringstream badSign("1 1\n1.5 +k2.5\n");
  EXPECT_THROW(z.loadFromStream(badSign), std::runtime_error);
  EXPECT_EQ(hostValues(z), std::vector<Z>{Z(1, 1)});
}

// Complex values keep to their line and read in either layout whatever the
// strict switch says; a real column reads as real parts, negatives included.
TEST(MatrixFile, ComplexLayoutsReadAlikeInBothModes) {
  const struct {
    const char* name;
    const char* text;
    std::vector<Z> values;  // empty: the read must fail
  } cases[] = {
      {"standard", "%%MatrixMarket matrix array complex general\n2 1\n1 2\n3 4\n", {Z(1, 2), Z(3, 4)}},
      {"standard, negative parts", "2 1\n-1 -2\n3\t-4\r\n", {Z(-1, -2), Z(3, -4)}},
      {"compact row", "1 2\n1.0e+00+j2.0e+00 3.0e+00-j4.0e+00\n", {Z(1, 2), Z(3, -4)}},
      {"real column", "2 1\n1.5\n-2.5\n", {Z(1.5, 0), Z(-2.5, 0)}},
      {"real banner, a row of reals", "%%MatrixMarket matrix array real general\n1 2\n1 -2\n", {Z(1, 0), Z(-2, 0)}},
      {"a sign on the next line is no imaginary part", "2 1\n1\n-j2\n", {}},
      {"missing value", "2 1\n1 2\n", {}},
  };
  for (const bool strict : {false, true}) {
    test::StrictMatrixMarket mode(strict);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (strict ? ", strict" : ", compact"));
      Dense<Z> m = makeDense<Z>(1, 1, {Z(9, 9)});
      std::istringstream is(c.text);
      // A failed read must leave the 9+9i placeholder untouched.
      if (c.values.empty()) {
        EXPECT_THROW(m.loadFromStream(is), std::runtime_error);
        EXPECT_EQ(hostValues(m), std::vector<Z>{Z(9, 9)});
      } else {
        m.loadFromStream(is);
        EXPECT_EQ(hostValues(m), c.values);
      }
    }
  }
  // What the writer writes reads back unchanged, under either switch.
  const Dense<Z> a = makeDense<Z>(2, 2, {Z(1, -2), Z(-0.5, 0), Z(3, 4), Z(0, -1)});
  // All four writer and reader combinations are checked.
  for (const bool writeStrict : {false, true}) {
    for (const bool readStrict : {false, true}) {
      std::string text;
      {
        test::StrictMatrixMarket mode(writeStrict);
        text = written(a, 16);
      }
      test::StrictMatrixMarket mode(readStrict);
      std::istringstream is(text);
      Dense<Z> back;
      back.loadFromStream(is);
      EXPECT_EQ(hostValues(back), hostValues(a)) << text;
    }
  }
}

// A declared size costs nothing until values back it, and a long run of blanks
// in the size line is split without recursion.
TEST(MatrixFile, SizeLinesCostOnlyWhatIsRead) {
  // 100000 blanks between the two numbers of the size line.
  const std::string blanks(100000, ' ');
  const struct {
    std::string text;
    int rows, cols;  // rows -1: the read must fail
    const char* message;
  } cases[] = {
      {"2147483647\n1\n", -1, 0, "cannot read the value of row 1, column 0 (end of input)"},
      {"2147483647 1\n1 2\n", -1, 0, "cannot read the value of row 1, column 0 (end of input)"},
      {"65536 32768\n", -1, 0, "65536 x 32768 elements exceed the int range"},
      {"2" + blanks + "1\n1\n2\n", 2, 1, ""},
      {blanks + "2\n", -1, 0, "no number in the size line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    Dense<Z> m;
    std::istringstream is(c.text);
    try {
      m.loadFromStream(is);
      EXPECT_EQ(m.getRows(), c.rows);
      EXPECT_EQ(m.getCols(), c.cols);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.rows, -1) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(MatrixFile, FailedInputStreamChangesNothing) {
  Dense<int> m = makeDense<int>(1, 1, {42});
  std::istringstream is("1 1\n5\n");
  // With failbit already set, loadFromStream returns without raising and leaves m unchanged.
  is.setstate(std::ios::failbit);
  m.loadFromStream(is);
  EXPECT_EQ(hostValues(m), std::vector<int>{42});
}

}  // namespace
}  // namespace quarn
