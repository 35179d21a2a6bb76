/*
 * Exercises the component factory through a test-only base, TestBaseT, whose per-instantiation
 * registries are filled at load by QUARN_REGISTER_COMPONENT and at run time by constructing
 * FactoryRegisterer temporaries. Creation goes through createInstance or createRequired, which
 * read the factory's type key from a JSON configuration, hand the component its "<name>_params"
 * member and, on success, log one info line. The registries are process-wide and persist between
 * tests. Run-time registrations therefore use instantiations other than TestBaseT<double, long,
 * int>, or names it already holds, so the load-time contents checked by the first test stay intact
 * whatever the test order.
 */
#include "utils/Factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/LogCapture.h"
#include "factory/TestComponents.h"
#include "operators/ParAggregator.h"
#include "operators/ParCoarsener.h"
#include "operators/ParInterpolator.h"
#include "operators/ParLevelTransfer.h"
#include "operators/ParMatrixFree.h"
#include "operators/ParOpBase.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParProlongationer.h"
#include "operators/ParRestrictioner.h"
#include "operators/ParSmoother.h"
#include "operators/ParSolver.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {
namespace test {

// Registered at load, in this order: the second "TestPlain" of double comes too
// late and is dropped.
QUARN_REGISTER_COMPONENT(TestBaseT, TestPlain, TestPlainT, float64, int64_t, int);
QUARN_REGISTER_COMPONENT(TestBaseT, TestPlain, TestReaderT, float64, int64_t, int);
QUARN_REGISTER_COMPONENT(TestBaseT, TestReader, TestReaderT, float64, int64_t, int);
// The complex registration lands in the Complex<double> registry, which the per-value-type test
// relies on.
QUARN_REGISTER_COMPONENT(TestBaseT, TestReader, TestReaderT, complex64, int64_t, int);
// Registered only for the float instantiation, this name shows registries are split by value type
// and serves as an unknown name for the double one.
QUARN_REGISTER_COMPONENT(TestBaseT, OnlyFloat, TestPlainT, float32, int64_t, int);

// Names the object by the identifier the macro builds from its six arguments, so a change to that
// naming fails the build here.
static_assert(sizeof(__register__TestBaseT__TestPlain__TestPlainT__float64__int64_t__int) == 1,
              "a registration object is one byte, named after what it registers");

namespace {

using Base = TestBaseT<double, long, int>;
using Reader = TestReaderT<double, long, int>;

// A component whose creation registers another name in its own factory, as a
// component that loads a plug-in would.
template <typename Value, typename GlobalIndex, typename LocalIndex>
class TestRegisteringT : public TestBaseT<Value, GlobalIndex, LocalIndex> {
 public:
  std::string kind() const override { return "registering"; }
  int create(const json&) {
    // Constructing the temporary performs the registration while createInstance for "Registering"
    // is still running on the same factory.
    FactoryRegisterer<TestBaseT<Value, GlobalIndex, LocalIndex>, TestPlainT<Value, GlobalIndex, LocalIndex>>(
        "TestBaseT", "Nested");
    return 0;
  }
};

// Keeps only the message text of each captured line, so expectations can compare whole messages.
std::vector<std::string> texts(const LogCapture& log) {
  std::vector<std::string> result;
  for (const auto& line : log.lines()) result.push_back(line.text);
  return result;
}

TEST(FactoryRegistration, LoadTimeRegistrationsFillTheEntries) {
  const auto& creators = Base::getFactory().creators;
  std::vector<std::string> names;
  for (const auto& [key, entry] : creators) {
    names.push_back(key);
    EXPECT_EQ(entry.name, key);
    EXPECT_EQ(entry.baseName, "TestBaseT");
    EXPECT_TRUE(entry.creator);
    // A load-time entry holds only its creator; the stored configuration and object stay empty.
    EXPECT_TRUE(entry.jsonData.is_null());
    EXPECT_FALSE(entry.object);
  }
  // Exactly two names remain for this instance: OnlyFloat went to the float registry, and the
  // second TestPlain was dropped.
  EXPECT_EQ(names, (std::vector<std::string>{"TestPlain", "TestReader"}));
  EXPECT_EQ(Base::getFactory().key, "test_type");
}

TEST(FactoryRegistration, FirstRegistrationWinsSilently) {
  const json config = {{"test_type", "TestPlain"}};
  // At load: TestPlainT came first, the reader registered under the same name is dropped.
  EXPECT_EQ(Base::getFactory().createInstance(config)->kind(), "plain");

  LogCapture log;
  // Registering the reader again under a taken name neither throws nor replaces the existing
  // creator.
  EXPECT_NO_THROW((FactoryRegisterer<Base, Reader>("TestBaseT", "TestPlain")));
  // A null creator under the taken name is ignored in the same way, including the different base
  // name passed with it.
  Base::getFactory().insertToMap("Other", "TestPlain", nullptr);
  EXPECT_TRUE(texts(log).empty());
  // The base name still comes from the first registration, so neither call touched the entry.
  EXPECT_EQ(Base::getFactory().creators.at("TestPlain").baseName, "TestBaseT");
  EXPECT_EQ(Base::getFactory().createInstance(config)->kind(), "plain");
}

TEST(FactoryRegistration, EachValueTypeHasItsOwnRegistry) {
  auto& d = TestBaseT<double, long, int>::getFactory();
  auto& f = TestBaseT<float, long, int>::getFactory();
  auto& z = TestBaseT<Complex<double>, long, int>::getFactory();
  auto& c = TestBaseT<Complex<float>, long, int>::getFactory();
  EXPECT_EQ(&d, &Base::getFactory());
  // The factory types differ per instantiation, so the addresses are compared through void*.
  EXPECT_NE(static_cast<void*>(&d), static_cast<void*>(&f));
  // Different value types share the base's type key even though their registries are separate.
  EXPECT_EQ(f.key, d.key);
  EXPECT_EQ(f.creators.count("OnlyFloat"), 1u);
  EXPECT_EQ(d.creators.count("OnlyFloat"), 0u);
  EXPECT_EQ(f.creators.count("TestReader"), 0u);
  EXPECT_EQ(z.creators.count("TestReader"), 1u);

  // A name added to one instance at run time stays out of the others.
  FactoryRegisterer<TestBaseT<Complex<double>, long, int>, TestPlainT<Complex<double>, long, int>>("TestBaseT",
                                                                                                    "Late");
  EXPECT_EQ(z.creators.count("Late"), 1u);
  EXPECT_EQ(d.creators.count("Late"), 0u);
  EXPECT_EQ(c.creators.count("Late"), 0u);
}

// Every library factory base has one registry per value type, under its own key.
// The bases that no component derives from stay empty.
template <typename V>
void expectLibraryFactories() {
  // Generic over factory types; emptiness is asserted only for bases marked empty, and the
  // contents of the others are not checked.
  const auto check = [](auto& factory, const char* key, bool empty) {
    EXPECT_EQ(factory.key, key);
    if (empty) EXPECT_TRUE(factory.creators.empty()) << key;
  };
  check(ParSolverT<V, long, int>::getFactory(), "solver_type", false);
  check(ParPreconditionerT<V, long, int>::getFactory(), "preconditioner_type", false);
  check(ParSmootherT<V, long, int>::getFactory(), "smoother_type", false);
  check(ParLevelTransferT<V, long, int>::getFactory(), "level_transfer_type", false);
  check(ParMatrixFreeT<V, long, int>::getFactory(), "matrix_type", false);
  check(ParOpBaseT<V, long, int>::getFactory(), "op_type", true);
  check(ParRestrictionerT<V, long, int>::getFactory(), "restrictioner_type", true);
  check(ParProlongationerT<V, long, int>::getFactory(), "prolongationer_type", true);
  check(ParCoarsenerT<V, long, int>::getFactory(), "coarsener_type", true);
  check(ParInterpolatorT<V, long, int>::getFactory(), "interpolator_type", true);
  check(ParAggregatorT<V, long, int>::getFactory(), "aggregator_type", true);
}

TEST(FactoryRegistration, LibraryFactoriesHaveTheirTypeKeys) {
  expectLibraryFactories<float>();
  expectLibraryFactories<double>();
  expectLibraryFactories<Complex<float>>();
  expectLibraryFactories<Complex<double>>();
  // The multi-interface base has a registry of its own, not one of its bases'.
  EXPECT_NE(static_cast<void*>(&ParOpBaseT<double, long, int>::getFactory()),
            static_cast<void*>(&ParSolverT<double, long, int>::getFactory()));
  // The same template with another value type also has a registry of its own.
  EXPECT_NE(static_cast<void*>(&ParSolverT<float, long, int>::getFactory()),
            static_cast<void*>(&ParSolverT<double, long, int>::getFactory()));
}

// What the component receives, and the creation line, for the parameter members
// a configuration may hold.
TEST(FactoryCreation, HandsTheComponentItsParamsMember) {
  // A configuration paired with the exact JSON the reader's create is expected to receive.
  struct Case {
    json config;
    json params;
  };
  // A missing or explicit-null params member gives null, and a number, array or object is passed
  // as is; a params member for another name and an unrelated key are both ignored.
  const Case cases[] = {
      {{{"test_type", "TestReader"}}, nullptr},
      {{{"test_type", "TestReader"}, {"TestReader_params", {{"size", 3}, {"x", "y"}}}}, {{"size", 3}, {"x", "y"}}},
      {{{"test_type", "TestReader"}, {"TestReader_params", 5}}, 5},
      {{{"test_type", "TestReader"}, {"TestReader_params", {1, 2}}}, {1, 2}},
      {{{"test_type", "TestReader"}, {"TestReader_params", nullptr}}, nullptr},
      {{{"test_type", "TestReader"}, {"TestPlain_params", {{"size", 7}}}, {"solver_type", "SolverPCG"}}, nullptr},
  };
  for (const Case& c : cases) {
    // Scoped per case, so each case sees only the line its own creation produced.
    LogCapture log;
    const std::shared_ptr<Base> made = Base::getFactory().createInstance(c.config);
    const auto* reader = dynamic_cast<const Reader*>(made.get());
    ASSERT_NE(reader, nullptr) << c.config;
    EXPECT_EQ(reader->params, c.params) << c.config;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.config;
    EXPECT_EQ(lines[0].severity, google::GLOG_INFO);
    // The logged params are the dump of what the component received, so null prints as null.
    EXPECT_EQ(lines[0].text, "TestBaseT::createInstance: name TestReader, params " + c.params.dump());
    // The line is emitted from the factory header, not from the component.
    EXPECT_THAT(lines[0].file, testing::EndsWith("src/utils/Factory.h"));
  }
}

TEST(FactoryCreation, EachCallMakesANewComponent) {
  const json config = {{"test_type", "TestReader"}, {"TestReader_params", {{"size", 2}}}};
  const auto first = Base::getFactory().createInstance(config);
  const auto second = Base::getFactory().createInstance(config);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(dynamic_cast<const Reader&>(*second).size, 2);
  // A use count of one shows that the factory keeps no reference to what it created.
  EXPECT_EQ(first.use_count(), 1);
}

TEST(FactoryCreation, ComponentErrorsReachTheCallerAfterTheCreationLine) {
  LogCapture log;
  const json config = {{"test_type", "TestReader"}, {"TestReader_params", {{"size", "big"}}}};
  try {
    Base::getFactory().createInstance(config);
    ADD_FAILURE() << "no exception";
  } catch (const json::type_error& e) {
    // The "size" string fails get<int> inside the component's create, and that json type error
    // reaches the caller unchanged.
    EXPECT_EQ(e.id, 302);
  }
  // The creation line is written before create runs, so a failed creation still leaves exactly one
  // line.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, R"(TestBaseT::createInstance: name TestReader, params {"size":"big"})");
}

TEST(FactoryCreation, UnknownNameLogsTwoLinesAndGivesNothing) {
  // Names differ from registered ones by case, by value type, by factory, or are empty.
  for (const char* name : {"", "testreader", "TESTREADER", "OnlyFloat", "SolverPCG", "TestReader "}) {
    LogCapture log;
    EXPECT_EQ(Base::getFactory().createInstance({{"test_type", name}, {"TestReader_params", {}}}), nullptr);
    // The lookup failure and the creation failure are each logged, in that order, and
    // createInstance returns null rather than throwing.
    EXPECT_EQ(texts(log), (std::vector<std::string>{std::string("getCreator ") + name + " failed",
                                                    std::string("createInstance ") + name + " failed"}));
  }
}

TEST(FactoryCreation, NonStringNameIsATypeErrorAndLogsNothing) {
  // An array holding a registered name is still rejected, because the name itself must be a JSON
  // string.
  for (const json& name : {json(3), json(nullptr), json::array({"TestReader"}), json(true)}) {
    LogCapture log;
    try {
      Base::getFactory().createInstance({{"test_type", name}});
      ADD_FAILURE() << name;
    } catch (const json::type_error& e) {
      EXPECT_EQ(e.id, 302);
      EXPECT_THAT(e.what(), testing::HasSubstr(std::string("type must be string, but is ") + name.type_name()));
    }
    // The type check fails before any line is logged.
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(FactoryCreationDeathTest, MissingTypeKeyIsFatalAndShowsTheInput) {
  // Non-objects, an empty object and an object keyed for another factory all lack "test_type".
  const json inputs[] = {json::array({1, 2}), json("TestReader"), json(3.5), json(nullptr), json::object(),
                         json{{"solver_type", "TestReader"}, {"TestReader_params", {{"a", 1}}}}};
  for (const json& input : inputs) {
    // A missing key stops the process through a failed check whose message includes the input's
    // dump, so it runs as a death test.
    EXPECT_DEATH(Base::getFactory().createInstance(input),
                 testing::HasSubstr("Check failed: json.contains(key) json " + input.dump() +
                                    " not contains key test_type"))
        << input;
  }
}

TEST(FactoryCreation, TextThatIsNotUtf8DoesNotStopTheCreation) {
  // The log line replaces the bad byte; the component gets its parameters unchanged.
  const json params = {{"path", std::string("a\xff")}};
  LogCapture log;
  const auto made = Base::getFactory().createInstance({{"test_type", "TestReader"}, {"TestReader_params", params}});
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(dynamic_cast<const Reader&>(*made).params, params);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "TestBaseT::createInstance: name TestReader, params {\"path\":\"a\xEF\xBF\xBD\"}");
}

// TestBaseT<double, int, int> is used so that "Registering" and "Nested" stay out of the registry
// the load-time test checks.
TEST(FactoryCreation, ACreatorMayRegisterAndCreateInTheSameFactory) {
  // The registry is not locked while a creator runs: registering from inside one
  // would otherwise wait for itself.
  using Instance = TestBaseT<double, int, int>;
  FactoryRegisterer<Instance, TestRegisteringT<double, int, int>>("TestBaseT", "Registering");
  // Creating this component registers "Nested" from inside its create.
  ASSERT_NE(Instance::getFactory().createInstance({{"test_type", "Registering"}}), nullptr);
  // The name registered during the earlier creation is usable right away.
  const auto nested = Instance::getFactory().createInstance({{"test_type", "Nested"}});
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->kind(), "plain");
}

TEST(FactoryCreation, CreationAndRegistrationMayRunAtOnce) {
  // Readers walk the registry while a plug-in's registrations grow it; unguarded,
  // a reader walks a tree in the middle of rebalancing and loses entries.
  using Instance = TestBaseT<float, int, int>;
  // A separate instantiation, so that the 2000 names added below touch no other test's registry.
  FactoryRegisterer<Instance, TestReaderT<float, int, int>>("TestBaseT", "Reader");
  google::LogSeverity saved = FLAGS_minloglevel;
  FLAGS_minloglevel = google::GLOG_WARNING;  // thousands of creation lines say nothing here
  std::vector<std::thread> readers;
  std::atomic<int> made{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      // Four threads of 500 creations each give 2000 creations, every one of which must succeed
      // while the registry grows.
      for (int i = 0; i < 500; ++i) made += Instance::getFactory().createInstance({{"test_type", "Reader"}}) != nullptr;
    });
  }
  // The main thread registers 2000 new names at the same time as the readers create.
  for (int i = 0; i < 2000; ++i) {
    FactoryRegisterer<Instance, TestPlainT<float, int, int>>("TestBaseT", "Name" + std::to_string(i));
  }
  for (auto& reader : readers) reader.join();
  // Restored only after every reader has joined, so no creation logs at info level.
  FLAGS_minloglevel = saved;
  EXPECT_EQ(made, 2000);
  // 2000 added names plus "Reader" make 2001 entries; a lost insertion would lower the count.
  EXPECT_EQ(Instance::getFactory().creators.size(), 2001u);
}

TEST(FactoryCreation, RequiredComponentThrowsForAnUnknownName) {
  // Like createInstance for a known name, but an unknown name throws instead of returning null.
  const auto made = Base::getFactory().createRequired({{"test_type", "TestReader"}});
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->kind(), "reader");
  try {
    Base::getFactory().createRequired({{"test_type", "TestReadr"}});
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    // The message quotes both the key and the unknown value.
    EXPECT_THAT(e.what(), testing::HasSubstr("\"test_type\""));
    EXPECT_THAT(e.what(), testing::HasSubstr("\"TestReadr\""));
  }
}

// {"test_type": "TestReader", "TestReader_params": [[...[1]...]]}: an object
// around `arrays` nested arrays, so 1 + arrays levels deep.
json readerNestedArrays(int arrays) {
  // With arrays=2 this builds {"test_type": ..., "TestReader_params": [[1]]}: the object plus two
  // arrays makes three levels.
  json inner = 1;
  for (int i = 0; i < arrays; ++i) inner = json::array({std::move(inner)});
  return {{"test_type", "TestReader"}, {"TestReader_params", std::move(inner)}};
}

// A configuration text of `depth` nested arrays around the type key's object
// is parsed without recursion; creation must refuse it before walking it.
std::string deepText(int depth) {
  // Depth 3 gives [[[{"test_type": "TestReader"}]]], so the object sits one level below the
  // arrays.
  return std::string(depth, '[') + R"({"test_type": "TestReader"})" + std::string(depth, ']');
}

TEST(FactoryCreation, ConfigurationsDeeperThanTheBoundAreRefusedBeforeAnyWalk) {
  // The expected message hard-codes 64, so the constant is pinned first.
  ASSERT_EQ(kMaxConfigDepth, 64);
  // At the bound: created, parameters handed over whole.
  const json atBound = readerNestedArrays(kMaxConfigDepth - 1);
  const auto made = Base::getFactory().createInstance(atBound);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(dynamic_cast<const Reader&>(*made).params, atBound.at("TestReader_params"));

  // One level more, a 70,000-level text, and a library list nesting itself
  // 35,000 times (object and array at each step): refused, nothing logged.
  std::string solverList;
  // Each step opens an object and an array, so 35,000 steps nest about 70,000 levels inside a
  // solver factory's list.
  for (int i = 0; i < 35000; ++i) solverList += R"({"solver_type": "SolverList", "SolverList_params": [)";
  solverList += R"({"solver_type": "SolverPCG"})";
  for (int i = 0; i < 35000; ++i) solverList += "]}";
  // Each case builds the configuration inside the lambda, so parsing and creation both happen
  // within the try.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"one level beyond", [] { Base::getFactory().createInstance(readerNestedArrays(kMaxConfigDepth)); }},
      {"70,000 deep text", [] { Base::getFactory().createInstance(json::parse(deepText(70000))); }},
      {"deep list of solvers",
       [&solverList] { ParSolverT<double, long, int>::getFactory().createInstance(json::parse(solverList)); }},
  };
  for (const auto& [name, create] : cases) {
    LogCapture log;
    try {
      create();
      ADD_FAILURE() << name << ": accepted";
    } catch (const std::invalid_argument& e) {
      // Every case fails with the same message, whichever factory and shape of nesting is used.
      EXPECT_STREQ(e.what(), "configuration nested deeper than 64 levels") << name;
    }
    // No creation line appears, showing the depth is refused before the factory logs anything.
    EXPECT_TRUE(log.lines().empty()) << name;
  }
}

}  // namespace
}  // namespace test
}  // namespace quarn
