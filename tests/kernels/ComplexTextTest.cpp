/*
 * Tests the text form of Complex: written as "3+j4", or as "3 -4" once QUARN_STRICT_MATRIX_MARKET
 * is set; read from the compact form, where a sign after the real part must be followed by j or i.
 * Each test starts and ends with the variable unset, so strict mode set in one test cannot leak
 * into the next.
 */
#include "kernels/ComplexText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace quarn {
namespace {

using Z = Complex<double>;

class ComplexText : public testing::Test {
 protected:
  void SetUp() override { unsetenv("QUARN_STRICT_MATRIX_MARKET"); }
  void TearDown() override { unsetenv("QUARN_STRICT_MATRIX_MARKET"); }
  static void strict() { setenv("QUARN_STRICT_MATRIX_MARKET", "1", 1); }
  template <class T>
  static std::string text(const Complex<T>& z) {
    std::ostringstream os;
    os << z;
    return os.str();
  }
};

TEST_F(ComplexText, WritesBothForms) {
  EXPECT_EQ(text(Z(3, 4)), "3+j4");
  EXPECT_EQ(text(Z(3, -4)), "3-j4");
  // A negative zero imaginary part is still written with a plus sign.
  EXPECT_EQ(text(Z(3, -0.0)), "3+j0");
  EXPECT_EQ(text(Complex<float>(1.5f, -2.25f)), "1.5-j2.25");
  std::ostringstream scientific;
  scientific.setf(std::ios::scientific);
  scientific.precision(6);
  scientific << Z(1.5, -2.25);
  EXPECT_EQ(scientific.str(), "1.500000e+00-j2.250000e+00");
  // Strict mode writes the two parts separated by a space instead of sign and j.
  strict();
  EXPECT_EQ(text(Z(3, -4)), "3 -4");
}

TEST_F(ComplexText, ReadsTheCompactForm) {
  const struct {
    const char* text;
    Z value;
    const char* rest;
  } cases[] = {{"1.5+j2", Z(1.5, 2), ""},        {"1.5 - j 2.5", Z(1.5, -2.5), ""},
               {"1.5-i2.5 7", Z(1.5, -2.5), " 7"}, {"1.5 2.5", Z(1.5, 0), "2.5"},
               {"1.5", Z(1.5, 0), ""},             {"1.5\n", Z(1.5, 0), ""},
               {"1.5 \n-j2", Z(1.5, 0), "-j2"}};  // the sign belongs to the real part's line
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream is(c.text);
    // Starting from (-9, -9) shows any part the read fails to set; the rest read up to '\0' is
    // whatever input the read left unconsumed.
    Z z(-9, -9);
    is >> z;
    EXPECT_FALSE(is.fail());
    EXPECT_EQ(z, c.value);
    std::string rest;
    std::getline(is, rest, '\0');
    EXPECT_EQ(rest, c.rest);
  }
}

TEST_F(ComplexText, RefusesAnythingButJOrIAfterTheSign) {
  // A bare second number, a letter other than j or i, or a sign with nothing readable after it
  // must fail the stream.
  for (const char* text : {"1.5 -2.5", "1.5-x2.5", "1.5+", "1.5-jx"}) {
    SCOPED_TRACE(text);
    std::istringstream is(text);
    Z z(-9, -9);
    is >> z;
    EXPECT_TRUE(is.fail());
    EXPECT_EQ(z, Z(-9, -9)) << "a failed read leaves the value";
  }
}

TEST_F(ComplexText, RoundTripsInEitherForm) {
  for (bool isStrict : {false, true}) {
    if (isStrict) strict();
    for (const Z z : {Z(1.25, -0.5), Z(-3e-7, 2e5), Z(0, -0.0)}) {
      std::stringstream s;
      // Precision 17 writes each double exactly, so the read-back compares equal; strict mode
      // stays on for the second pass until TearDown clears it.
      s.precision(17);
      s << z << ' ' << Complex<float>(0.1f, -0.2f);
      Z back;
      Complex<float> f;
      s >> back >> f;
      EXPECT_EQ(back, z);
      EXPECT_EQ(f, Complex<float>(0.1f, -0.2f));
    }
  }
}

}  // namespace
}  // namespace quarn
