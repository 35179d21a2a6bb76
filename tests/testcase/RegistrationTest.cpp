/*
 * Checks that each value and index instance of the test-problem factory holds exactly the problems
 * the library registers, and that those problems can be made. The macro declares each registration
 * object `extern` under its generated name and asserts it is one byte, so a misspelt name fails to
 * link. `kRegistrations` takes every object's address, which odr-uses it. `expectRegistry` walks
 * one factory's creators, compares their names with an expected list, and builds problems through
 * `makeProblem`, checking each one's dynamic type. The test runs this over four instances.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "testcase/TestCaseTesting.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {

// The library's registration objects, by name: a wrong name does not link.
#define QUARN_DECLARE_REGISTRATION(Name, Class, Value, GlobalIndex)                                       \
  extern FactoryRegisterer<TestCaseT<Value, GlobalIndex, int>, Class<Value, GlobalIndex, int>>            \
      __register__TestCaseT__##Name##__##Class##__##Value##__##GlobalIndex##__int;                        \
  static_assert(sizeof(__register__TestCaseT__##Name##__##Class##__##Value##__##GlobalIndex##__int) == 1, \
                "a registration object is one byte");
// Six registrations: PoissonFDM for both value types and both index types, MatrixMarket only with
// `int64_t` indices.
QUARN_DECLARE_REGISTRATION(PoissonFDM, PoissonFDM_T, float64, int64_t)
QUARN_DECLARE_REGISTRATION(PoissonFDM, PoissonFDM_T, float64, int)
QUARN_DECLARE_REGISTRATION(PoissonFDM, PoissonFDM_T, complex64, int64_t)
QUARN_DECLARE_REGISTRATION(PoissonFDM, PoissonFDM_T, complex64, int)
QUARN_DECLARE_REGISTRATION(MatrixMarket, MatrixMarket_T, float64, int64_t)
QUARN_DECLARE_REGISTRATION(MatrixMarket, MatrixMarket_T, complex64, int64_t)
#undef QUARN_DECLARE_REGISTRATION

namespace test {
namespace {

// Taking each object's address odr-uses it, so every declared name must resolve at link time. The
// size check in the test keeps this list at six entries.
const std::vector<const void*> kRegistrations = {
    &__register__TestCaseT__PoissonFDM__PoissonFDM_T__float64__int64_t__int,
    &__register__TestCaseT__PoissonFDM__PoissonFDM_T__float64__int__int,
    &__register__TestCaseT__PoissonFDM__PoissonFDM_T__complex64__int64_t__int,
    &__register__TestCaseT__PoissonFDM__PoissonFDM_T__complex64__int__int,
    &__register__TestCaseT__MatrixMarket__MatrixMarket_T__float64__int64_t__int,
    &__register__TestCaseT__MatrixMarket__MatrixMarket_T__complex64__int64_t__int,
};

// The factory of one instance holds exactly the names and makes their classes.
template <class V, class G>
void expectRegistry(const std::vector<std::string>& names) {
  // This is a reference to the one factory of `Problem<V, G>`, the same one `makeProblem` asks.
  auto& factory = Problem<V, G>::getFactory();
  EXPECT_EQ(factory.key, "testcase_type");
  std::vector<std::string> found;
  // `found` is filled in the creators' iteration order. The expected lists are written
  // alphabetically, so comparing the two also fixes that order.
  for (const auto& [name, entry] : factory.creators) {
    found.push_back(name);
    EXPECT_EQ(entry.baseName, "TestCaseT");
    EXPECT_EQ(entry.name, name);
  }
  EXPECT_EQ(found, names);
  using Poisson = PoissonFDM_T<V, G, int>;
  using Files = MatrixMarket_T<V, G, int>;
  // `nullptr` builds a null JSON value as the problem's parameters. The cast is non-null only if
  // the made object is a `Poisson` or derives from it.
  const auto poisson = makeProblem<V, G>("PoissonFDM", nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<Poisson>(poisson), nullptr);
  // MatrixMarket is made only when `G` is `long`, matching the instances whose expected names
  // include it.
  if constexpr (std::is_same<G, long>::value) {
    const auto files = makeProblem<V, G>("MatrixMarket", nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Files>(files), nullptr);
  }
}

TEST(TestCaseRegistration, EachInstanceHasItsProblems) {
  EXPECT_EQ(kRegistrations.size(), 6u);
  // The instances with `int` indices expect PoissonFDM alone.
  expectRegistry<double, long>({"MatrixMarket", "PoissonFDM"});
  expectRegistry<Complex<double>, long>({"MatrixMarket", "PoissonFDM"});
  expectRegistry<double, int>({"PoissonFDM"});
  expectRegistry<Complex<double>, int>({"PoissonFDM"});
}

}  // namespace
}  // namespace test
}  // namespace quarn
