// A test-only factory base and components, so that registration and creation are
// tested without touching the library's registries. Shared by the factory tests
// and their plug-in, which both compile the base's accessor: they share its
// factory only through the accessor's process-wide unique binding.
#pragma once

#include <string>

#include "utils/Factory.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {
namespace test {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class TestBaseT {
 public:
  static Factory<TestBaseT>& getFactory();
  virtual ~TestBaseT() = default;
  // The class that was created, so a test can tell creators apart.
  virtual std::string kind() const = 0;
};

QUARN_FACTORY_ACCESSOR(TestBaseT, "test_type")

// Reads no parameters: it has no create.
template <typename Value, typename GlobalIndex, typename LocalIndex>
class TestPlainT : public TestBaseT<Value, GlobalIndex, LocalIndex> {
 public:
  std::string kind() const override { return "plain"; }
};

// Keeps the parameters it was given; an object holding "size" must hold an
// integer there, as a component's own key would.
template <typename Value, typename GlobalIndex, typename LocalIndex>
class TestReaderT : public TestBaseT<Value, GlobalIndex, LocalIndex> {
 public:
  json params = "not created";
  int size = 0;

  std::string kind() const override { return "reader"; }
  int create(const json& p) {
    params = p;
    if (p.is_object() && p.contains("size")) size = p.at("size").get<int>();
    return 0;
  }
};

}  // namespace test
}  // namespace quarn
