// The identity's twelve registrations keep their exported object names and
// their factory entries, whichever macro writes them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "operators/ParMatrixFree.h"
#include "operators/ParOperatorIdentity.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSolver.h"
#include "utils/Factory.h"

namespace quarn {
namespace {

struct Registration {
  const char* base;
  const char* name;
};
const std::vector<Registration> kIdentityRegistrations = {
    {"ParPreconditionerT", "PrecondIdentity"}, {"ParMatrixFreeT", "Identity"}, {"ParSolverT", "SolverPreOnly"}};
const std::vector<std::string> kValueAliases = {"float32", "float64", "complex32", "complex64"};

// The mangled name of quarn::<object>, a namespace-scope variable; the library
// exports it, so the program's global scope finds it.
std::string mangledObject(const std::string& object) {
  return "_ZN5quarn" + std::to_string(object.size()) + object + "E";
}

TEST(IdentityRegistrationTest, TwelveObjectsExportedUnderTheirNames) {
  int found = 0;
  for (const Registration& r : kIdentityRegistrations) {
    for (const std::string& value : kValueAliases) {
      const std::string object = std::string("__register__") + r.base + "__" + r.name + "__ParOperatorIdentityT__" +
                                 value + "__int64_t__int";
      const bool exported = dlsym(RTLD_DEFAULT, mangledObject(object).c_str()) != nullptr;
      EXPECT_TRUE(exported) << object;
      found += exported;
    }
  }
  EXPECT_EQ(found, 12);
}

// Each factory holds the entry under its name and base name, and it makes an
// identity of that value type.
template <class V>
class IdentityFactoryEntryTest : public testing::Test {};
using RegisteredValues = testing::Types<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(IdentityFactoryEntryTest, RegisteredValues);

template <class Base, class Identity>
void expectIdentityEntry(const char* base, const char* name) {
  auto& factory = Base::getFactory();
  const auto it = factory.creators.find(name);
  ASSERT_NE(it, factory.creators.end()) << name;
  EXPECT_EQ(it->second.baseName, base);
  EXPECT_EQ(it->second.name, name);
  const std::shared_ptr<Base> made = it->second.creator(json());
  EXPECT_NE(std::dynamic_pointer_cast<Identity>(made), nullptr) << name;
}

TYPED_TEST(IdentityFactoryEntryTest, EntriesNameTheirBaseAndMakeTheIdentity) {
  using Identity = ParOperatorIdentityT<TypeParam, long, int>;
  expectIdentityEntry<ParPreconditionerT<TypeParam, long, int>, Identity>("ParPreconditionerT", "PrecondIdentity");
  expectIdentityEntry<ParMatrixFreeT<TypeParam, long, int>, Identity>("ParMatrixFreeT", "Identity");
  expectIdentityEntry<ParSolverT<TypeParam, long, int>, Identity>("ParSolverT", "SolverPreOnly");
}

}  // namespace
}  // namespace quarn
