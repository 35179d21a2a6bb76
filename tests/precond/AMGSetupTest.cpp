// The multigrid set-up: level counts and the coarsest level, the transfer
// contract (level_id, one call per fine level), Galerkin coarse matrices with
// sorted rows, storage shared with the caller, repeated set-up, and the
// configuration errors, each of which leaves no hierarchy behind.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "AMGTesting.h"
#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "mat/ParCSRAlgebraTesting.h"
#include "operators/ParOperatorIdentity.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {

using test::TestPairTransfer_T;
// Registers TestPairTransfer_T with the component factory under the name TestPairTransfer, which
// the parameter sets below select by that string.
QUARN_REGISTER_COMPONENT_ALL_VALUES(ParLevelTransferT, TestPairTransfer, TestPairTransfer_T, int64_t, int);

namespace test {
namespace {

// Real and imaginary parts are compared separately, so real and complex V share one helper with
// the per-type tolerance. The size check is fatal so the loop never indexes past either vector.
template <class V>
void expectDenseNear(const std::vector<V>& got, const std::vector<V>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_NEAR(re(got[k]), re(want[k]), tolerance<V>()) << what << " entry " << k;
    EXPECT_NEAR(im(got[k]), im(want[k]), tolerance<V>()) << what << " entry " << k;
  }
}

// The invariants of a completed set-up, and every coarse matrix equal to a
// dense R A P of the level above with its rows sorted.
template <class V>
void expectHierarchy(const Amg<V>& amg) {
  // Every level but the last is checked as a fine level: it needs smoothers and a transfer and no
  // coarse-level members, and the next level's A must equal its dense R A P.
  ASSERT_FALSE(amg.levels.empty());
  for (std::size_t i = 0; i + 1 < amg.levels.size(); ++i) {
    SCOPED_TRACE("level " + std::to_string(i));
    const auto& L = amg.levels[i];
    EXPECT_TRUE(L.pre_smoother && L.post_smoother && L.level_transfer);
    EXPECT_FALSE(L.coarse_solver || L.coarse_pre_smoother || L.coarse_post_smoother);
    const int n = static_cast<int>(L.A.getRows());
    const int nc = static_cast<int>(L.P.getCols());
    const auto& coarse = amg.levels[i + 1].A;
    ASSERT_EQ(L.R.getRows(), nc);
    ASSERT_EQ(coarse.getRows(), nc);
    ASSERT_EQ(coarse.getCols(), nc);
    EXPECT_EQ(L.P.getDevice(), L.A.getDevice());
    EXPECT_EQ(coarse.getDevice(), L.A.getDevice());
    // R is nc x n, A is n x n and P is n x nc. With 16 fine and 8 coarse rows, (8x16)(16x16)(16x8)
    // gives the 8x8 matrix compared below.
    const auto rap = denseProduct(denseProduct(denseOf(L.R), denseOf(L.A), nc, n, n), denseOf(L.P), nc, n, nc);
    expectDenseNear(denseOf(coarse), rap, "R A P");
    const HostCsr<V> h = host(coarse.getLocalMatrix(0));
    // Only local block 0 is inspected. Column indices within each row must strictly increase,
    // which also excludes duplicates.
    for (int r = 0; r < nc; ++r) {
      for (int p = h.rowPtr[r] + 1; p < h.rowPtr[r + 1]; ++p) EXPECT_LT(h.col[p - 1], h.col[p]) << "row " << r;
    }
  }
  // The coarsest level has no smoothers or transfer and an empty P. It has either a coarse solver
  // or both coarse smoothers.
  const auto& last = amg.levels.back();
  EXPECT_FALSE(last.pre_smoother || last.post_smoother || last.level_transfer);
  EXPECT_EQ(last.P.getRows(), 0);
  EXPECT_TRUE(last.coarse_solver || (last.coarse_pre_smoother && last.coarse_post_smoother));
}

template <class P>
class AMGSetupTest : public TypedDeviceTest<P> {};
using SetupTypes = OnParityDevices<double, Complex<float>>;
TYPED_TEST_SUITE(AMGSetupTest, SetupTypes, DeviceTypeNames);

struct LevelCase {
  const char* name;
  int rows;
  json numbers;       // "min_coarse_size", "max_levels"
  bool withTransfer;  // "level_transfer" present
  bool empty;         // the transfer gives no coarse unknowns
  bool coarseSolver;
  int levels;
};

TYPED_TEST(AMGSetupTest, LevelCountsEndWithACoarsestLevel) {
  using V = typename TypeParam::Value;
  // For example, 16 rows with min_coarse_size 4 give three levels of 16, 8 and 4 rows, as the
  // level lines below also show. max_levels 3 stops 32 rows at three levels.
  const std::vector<LevelCase> cases = {
      {"small enough: one level, no transfer needed", 8, {{"min_coarse_size", 8}}, false, false, true, 1},
      {"coarsened down to min_coarse_size", 16, {{"min_coarse_size", 4}}, true, false, true, 3},
      {"coarse smoothers instead of a solver", 16, {{"min_coarse_size", 4}}, true, false, false, 3},
      {"odd sizes", 13, {{"min_coarse_size", 2}}, true, false, true, 4},
      {"the level limit closes the hierarchy", 32, {{"min_coarse_size", 1}, {"max_levels", 3}}, true, false, true, 3},
      {"negative min_coarse_size: the limit only", 16, {{"min_coarse_size", -1}, {"max_levels", 2}}, true, false,
       false, 2},
      {"max_levels 1: level 0 is the coarsest", 16, {{"min_coarse_size", 1}, {"max_levels", 1}}, false, false, true,
       1},
      {"no coarse unknowns: level 0 is the coarsest", 8, {{"min_coarse_size", 2}}, true, true, true, 1},
      {"no coarse unknowns, coarse smoothers", 8, {{"min_coarse_size", 2}}, true, true, false, 1},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // empty goes to the transfer as its parameters so that it produces no coarse unknowns. Cases
    // without a transfer check that none is needed when level 0 is small enough or max_levels is
    // 1.
    json p = amgParams(c.numbers, "TestPairTransfer", c.coarseSolver, c.empty ? json{{"empty", true}} : json());
    if (!c.withTransfer) p.erase("level_transfer");
    auto amg = makeAmg<V>(p);
    auto A = laplacian1d<V>(c.rows, this->device());
    // transferCalls is shared across cases, so it is cleared to record only this set-up's calls.
    transferCalls().clear();
    LogCapture log;
    amg->setup(A);
    ASSERT_EQ(static_cast<int>(amg->levels.size()), c.levels);
    expectHierarchy(*amg);
    // One transfer per fine level, told its level; a level whose transfer gave
    // nothing was asked as well.
    std::vector<int> want;
    for (int i = 0; i + 1 < c.levels; ++i) want.push_back(i);
    // With an empty transfer, level 0 was still asked once, giving {0}, although the hierarchy
    // ends with that single level.
    if (c.empty) want.push_back(0);
    EXPECT_EQ(transferCalls(), want);
    EXPECT_EQ(amg->levels.back().coarse_solver != nullptr, c.coarseSolver);
    int levelLines = 0, emptyLines = 0;
    for (const auto& line : log.lines()) {
      // rfind at position 0 is a prefix test, so only lines starting with the level banner count.
      if (line.text.rfind("--------------------level ", 0) == 0) ++levelLines;
      if (line.text.find("no coarse unknowns") != std::string::npos) ++emptyLines;
    }
    EXPECT_EQ(levelLines, c.levels);
    EXPECT_EQ(emptyLines, c.empty ? 1 : 0);
    // Level 0 is the caller's matrix itself.
    EXPECT_TRUE(amg->levels[0].A.sharesStorage(A));
    EXPECT_TRUE(amg->A.sharesStorage(A));
  }
}

// A 24-row Laplacian builds four levels first. Setting up a 2D Poisson matrix on the same object
// must then give exactly the levels a fresh object builds, with nothing left from the first
// hierarchy.
TYPED_TEST(AMGSetupTest, SecondSetupEqualsAFreshOne) {
  using V = typename TypeParam::Value;
  const json p = amgParams({{"min_coarse_size", 3}});
  auto reused = makeAmg<V>(p);
  reused->setup(laplacian1d<V>(24, this->device()));
  ASSERT_EQ(reused->levels.size(), 4u);
  const auto second = poisson2d<V>(4, this->device());
  reused->setup(second);
  auto fresh = makeAmg<V>(p);
  fresh->setup(second);
  ASSERT_EQ(reused->levels.size(), fresh->levels.size());
  for (std::size_t i = 0; i < fresh->levels.size(); ++i) {
    SCOPED_TRACE(i);
    expectDenseNear(denseOf(reused->levels[i].A), denseOf(fresh->levels[i].A), "level matrix");
  }
  expectHierarchy(*reused);
}

// The level lines of set-up: one per level at every verbosity, the summary
// only with "verb".
TEST(AMGSetupLog, LevelLines) {
  for (int verb : {0, 2}) {
    SCOPED_TRACE(verb);
    auto amg = makeAmg<double>(amgParams({{"min_coarse_size", 4}, {"verb", verb}}));
    LogCapture log;
    amg->setup(laplacian1d<double>(16, Device(0, 0)));
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
      if (line.file.find("precond/ParPreconditionerAMG") != std::string::npos) lines.push_back(line.text);
    }
    // Each banner gives the level, its rows and columns, and the min coarse size, e.g. 16 halved
    // to 8 and then 4. With a nonzero verb the summaries follow after all the banners.
    std::vector<std::string> want = {"--------------------level 0 16 16 min coarse size 4",
                                     "--------------------level 1 8 8 min coarse size 4",
                                     "--------------------level 2 4 4 min coarse size 4"};
    if (verb != 0) {
      for (const char* s : {"-------------level 0 16 16", "-------------level 1 8 8", "-------------level 2 4 4"}) {
        want.push_back(s);
      }
    }
    EXPECT_EQ(lines, want);
  }
}

TEST(AMGCreate, KeysAndTheirErrors) {
  // 4.7 truncates to 4 and true reads as 1. A negative min_coarse_size is kept, and an unknown key
  // stays readable in params.
  auto amg = makeAmg<double>({{"max_levels", 4.7}, {"verb", true}, {"min_coarse_size", -3}, {"other", 1}});
  EXPECT_EQ(amg->max_levels, 4);
  EXPECT_EQ(amg->verb, 1);
  EXPECT_EQ(amg->min_coarse_size, -3);
  EXPECT_EQ(amg->params["other"], 1);
  // Null parameters give the defaults: 20 levels, min coarse size 10, verb 0, 5000 cycles and
  // tolerance 1e-8.
  auto defaults = makeAmg<double>(json());
  EXPECT_EQ(defaults->max_levels, 20);
  EXPECT_EQ(defaults->min_coarse_size, 10);
  EXPECT_EQ(defaults->verb, 0);
  EXPECT_EQ(defaults->max_its, 5000);
  EXPECT_EQ(defaults->tol, 1e-8);
  EXPECT_EQ(makeAmg<double>({{"max_levels", true}})->max_levels, 1);
  // Solver creation reads the same keys.
  auto solver = std::dynamic_pointer_cast<Amg<float>>(make<Solver<float>>("SolverAMG", {{"max_levels", 3}}));
  ASSERT_TRUE(solver);
  EXPECT_EQ(solver->max_levels, 3);

  // These values lie outside int or put max_levels below 1. Each json holds one key, so
  // begin().key() is the name the message must contain.
  for (const json& bad : {json{{"max_levels", 5e9}}, json{{"max_levels", 0}}, json{{"max_levels", -2}},
                          json{{"min_coarse_size", 3000000000LL}}, json{{"verb", -1e10}}}) {
    SCOPED_TRACE(bad.dump());
    try {
      makeAmg<double>(bad);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(bad.begin().key()), std::string::npos) << e.what();
    }
  }
  // A string for verb is a JSON type error with id 302, not invalid_argument.
  try {
    makeAmg<double>({{"verb", "loud"}});
    ADD_FAILURE() << "no exception";
  } catch (const json::type_error& e) {
    EXPECT_EQ(e.id, 302);
  }
}

struct ErrorCase {
  const char* name;
  json params;
  const char* message;  // part of the std::invalid_argument text; null: JSON type error 305
};

TEST(AMGSetupErrors, MembersAreCheckedAndLeaveNoHierarchy) {
  json missing = amgParams({{"min_coarse_size", 2}});
  missing.erase("post_smoother");
  json noTypeKey = amgParams({{"min_coarse_size", 2}});
  noTypeKey["pre_smoother"] = {{"SmootherJacobi_params", json::object()}};
  json unknown = amgParams({{"min_coarse_size", 2}});
  unknown["level_transfer"] = {{"level_transfer_type", "NoSuchTransfer"}};
  json nullCoarse = amgParams({{"min_coarse_size", 2}});
  nullCoarse["coarse_solver"] = nullptr;
  json notObject = amgParams({{"min_coarse_size", 2}});
  notObject["pre_smoother"] = "SmootherJacobi";
  json unknownCoarse = amgParams({{"min_coarse_size", 2}});
  unknownCoarse["coarse_solver"] = {{"solver_type", "SolverNone"}};
  // Each case breaks one part of an otherwise good configuration. The expected text is the key or
  // the unknown type name.
  const std::vector<ErrorCase> cases = {
      {"missing member", missing, "\"post_smoother\""},
      {"member without its type key", noTypeKey, "\"smoother_type\""},
      {"unknown transfer", unknown, "NoSuchTransfer"},
      {"coarse_solver null", nullCoarse, "\"coarse_solver\""},
      {"member not an object", notObject, "\"pre_smoother\""},
      {"unknown coarse solver", unknownCoarse, "SolverNone"},
      {"parameters not an object", json::array({1, 2}), nullptr},
  };
  const auto A = laplacian1d<double>(16, Device(0, 0));
  auto b = vec<double>(std::vector<double>(16, 1.0), Device(0, 0));
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto amg = makeAmg<double>(c.params);
    // A hierarchy from a good configuration must not survive a failed set-up.
    amg->levels.resize(2);
    try {
      amg->setup(A);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const json::type_error& e) {
      EXPECT_EQ(c.message, nullptr) << e.what();
      // Parameters given as an array fail in the JSON library with id 305 before any member is
      // checked.
      EXPECT_EQ(e.id, 305);
    }
    // levels held two entries before the call and must now be empty. precondition then raises
    // runtime_error as on an object never set up.
    EXPECT_TRUE(amg->levels.empty());
    Vec<double> x;
    EXPECT_THROW(amg->precondition(b, x), std::runtime_error);
  }
}

// A smoother's own key error leaves the set-up as it is raised.
TEST(AMGSetupErrors, ComponentErrorsPropagate) {
  json p = amgParams({{"min_coarse_size", 2}});
  // A string for relax inside SmootherJacobi_params must surface as the smoother's own type_error,
  // and still leave levels empty.
  p["post_smoother"]["SmootherJacobi_params"] = {{"relax", "strong"}};
  auto amg = makeAmg<double>(p);
  EXPECT_THROW(amg->setup(laplacian1d<double>(16, Device(0, 0))), json::type_error);
  EXPECT_TRUE(amg->levels.empty());
}

// A non-CSR operator ends the process with this message instead of throwing, hence a death test.
TEST(AMGSetupDeathTest, SetupNeedsACsrMatrix) {
  ParOperatorIdentityT<double, long, int> identity;
  auto amg = makeAmg<double>(amgParams(json()));
  EXPECT_DEATH(amg->setup(identity), "ParPreconditionerAMG setup should be a ParCSRMatrix!");
}

}  // namespace
}  // namespace test
}  // namespace quarn
