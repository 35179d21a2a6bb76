// The 47 registrations of the relaxations and lists: every name and value type
// creates an object of its class that works through its factory's interface.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "utils/Factory.h"
#include "precond/ParPrecondList.h"
#include "precond/ParSmootherJacobi.h"
#include "precond/ParSmootherList.h"
#include "precond/ParSmootherSOR.h"
#include "precond/PrecondTesting.h"
#include "solver/ParSolverList.h"

namespace quarn {
namespace {

using namespace test;

// Runs each test once per value type: float, double and both complex types.
template <class V>
class Registration : public testing::Test {};
using Values = testing::Types<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(Registration, Values);

// Whether component is a Class<V, long, int>.
template <template <class, class, class> class Class, class V, class Base>
bool is(const std::shared_ptr<Base>& component) {
  // dynamic_cast alone would also accept a class derived from Class; the typeid comparison
  // requires the exact type.
  return dynamic_cast<const Class<V, long, int>*>(component.get()) != nullptr &&
         typeid(*component) == typeid(Class<V, long, int>);
}

// The relative residual of T x = (3, 2, 3) after one use from x = 0 through
// the interface of Base; a list gets one Jacobi member.
template <class Base, class V>
double useOnce(const std::string& name, const std::string& jacobi) {
  // A list needs members, so names containing "List" get a one-element array holding the Jacobi
  // entry of the same role; other names get empty params.
  const bool list = name.find("List") != std::string::npos;
  auto component = make<Base>(name, list ? json::array({entry<Base>(jacobi)}) : json());
  Csr<V> T = tridiagonal<Csr<V>>(Device(0, 0));
  const auto b = vec<V>({3, 2, 3}, Device(0, 0));
  auto x = vec<V>({0, 0, 0}, Device(0, 0));
  component->setup(T);
  // Calls the method of Base's role: smooth, precondition or a full solve; from x = 0 the relative
  // residual starts at 1.
  if constexpr (std::is_same<Base, Smoother<V>>::value) {
    component->smooth(b, x);
  } else if constexpr (std::is_same<Base, Precond<V>>::value) {
    component->precondition(b, x);
  } else {
    int iters = 0;
    double relres = 0;
    component->solve(T, b, x, iters, relres);
  }
  return relativeResidual(T, x, b);
}

enum class Kind { Jacobi, JacobiLp, SOR, List };

template <class V, class Base>
bool isKind(const std::shared_ptr<Base>& c, Kind kind) {
  // List kinds fall through to a check chosen by the role at compile time, since each role has its
  // own list class.
  switch (kind) {
    case Kind::Jacobi: return is<ParSmootherJacobi_T, V>(c);
    case Kind::JacobiLp: return is<ParSmootherJacobiLp_T, V>(c);
    case Kind::SOR: return is<ParSmootherSOR_T, V>(c);
    case Kind::List: break;
  }
  if constexpr (std::is_same<Base, Precond<V>>::value) return is<ParPrecondList_T, V>(c);
  if constexpr (std::is_same<Base, Solver<V>>::value) return is<ParSolverList_T, V>(c);
  // ParSmootherList_T has no float instance to compare with.
  if constexpr (std::is_same<Base, Smoother<V>>::value && !std::is_same<V, float>::value) {
    return is<ParSmootherList_T, V>(c);
  }
  // Reached for a float smoother list, which float does not register; the float rows never ask for
  // it.
  return false;
}

struct Row {
  std::string name;
  Kind kind;
};

TYPED_TEST(Registration, EveryNameCreatesAWorkingObject) {
  using V = TypeParam;
  constexpr bool isFloat = std::is_same<V, float>::value;
  int made = 0;
  // tag is a std::common_type<B> used only to carry B into the generic lambda; made counts every
  // object created and used.
  const auto check = [&](auto tag, const std::vector<Row>& rows, const std::string& member) {
    using Base = typename decltype(tag)::type;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      const std::shared_ptr<Base> component = make<Base>(row.name);
      ASSERT_TRUE(component);
      EXPECT_TRUE((isKind<V, Base>(component, row.kind)));
      // Below 1 means one use lowered the residual from its starting relative value of 1.
      EXPECT_LT((useOnce<Base, V>(row.name, member)), 1.0);
      ++made;
    }
  };
  std::vector<Row> smoothers = {{"SmootherJacobi", Kind::Jacobi}, {"SmootherJacobiLp", Kind::JacobiLp},
                                {"SmootherSOR", Kind::SOR}};
  std::vector<Row> solvers = {{"SolverJacobi", Kind::Jacobi}, {"SolverSOR", Kind::SOR}, {"SolverList", Kind::List}};
  // float lists SolverJacobiLp among its smoothers and lacks SmootherList; the other types
  // register SolverJacobiLp as a solver and SmootherList as a smoother.
  if (isFloat) {
    smoothers.push_back({"SolverJacobiLp", Kind::JacobiLp});
  } else {
    smoothers.push_back({"SmootherList", Kind::List});
    solvers.push_back({"SolverJacobiLp", Kind::JacobiLp});
  }
  const std::vector<Row> preconds = {{"PrecondJacobi", Kind::Jacobi},
                                     {"PrecondJacobiLp", Kind::JacobiLp},
                                     {"PrecondSOR", Kind::SOR},
                                     {"PrecondList", Kind::List}};
  check(std::common_type<Smoother<V>>(), smoothers, "SmootherJacobi");
  check(std::common_type<Precond<V>>(), preconds, "PrecondJacobi");
  check(std::common_type<Solver<V>>(), solvers, "SolverJacobi");
  // float: 4 smoothers, 4 preconditioners and 3 solvers; every other type: 4 of each.
  EXPECT_EQ(made, isFloat ? 11 : 12);  // 11 + 3 x 12 = 47
  // float's "SolverJacobiLp" is a smoother only; float has no smoother list.
  const auto unknown = [](auto& factory, const std::string& name) {
    // Creating by the factory's key with an unregistered name yields null, which is how absence is
    // tested.
    return factory.createInstance({{factory.key, name}}) == nullptr;
  };
  EXPECT_EQ(unknown(Solver<V>::getFactory(), "SolverJacobiLp"), isFloat);
  EXPECT_EQ(unknown(Smoother<V>::getFactory(), "SmootherList"), isFloat);
  EXPECT_EQ(unknown(Smoother<V>::getFactory(), "SolverJacobiLp"), !isFloat);
}

}  // namespace
}  // namespace quarn
