#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/InChildProcess.h"
#include "factory/TestComponents.h"
#include "operators/ParSmoother.h"
#include "utils/Utils.h"

namespace quarn {
namespace test {
namespace {

void loadAndCreate() {
  using Smoother = ParSmootherT<double, long, int>;
  using Base = TestBaseT<double, long, int>;
  const json smoother = {{"smoother_type", "PluginSmoother"}, {"PluginSmoother_params", {{"omega", 0.5}}}};
  const json component = {{"test_type", "PluginComponent"}};
  ASSERT_EQ(Smoother::getFactory().createInstance(smoother), nullptr);
  ASSERT_EQ(Base::getFactory().createInstance(component), nullptr);

  Utils::loadPlugin(QUARN_TEST_FACTORY_PLUGIN);

  // The library's smoother factory creates the plug-in's class.
  const std::shared_ptr<Smoother> made = Smoother::getFactory().createInstance(smoother);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Smoother::getFactory().creators.at("PluginSmoother").baseName, "ParSmootherT");
  // The plug-in compiled the test base's accessor itself and still reached this
  // program's factory.
  const std::shared_ptr<Base> other = Base::getFactory().createInstance(component);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->kind(), "reader");
  // Each registration is an exported one-byte object named after what it registers.
  void* plugin = dlopen(QUARN_TEST_FACTORY_PLUGIN, RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(plugin, nullptr);
  const std::string object = "__register__ParSmootherT__PluginSmoother__PluginSmootherT__float64__int64_t__int";
  const std::string symbol = "_ZN5quarn" + std::to_string(object.size()) + object + "E";  // quarn::<object>
  EXPECT_NE(dlsym(plugin, symbol.c_str()), nullptr) << symbol;
  dlclose(plugin);
}

// The plug-in stays loaded and registered, so the test loads it in a child.
TEST(FactoryPlugin, LoadedPluginRegistersIntoTheLibrarysFactories) {
  inChildProcess([] { loadAndCreate(); });
}

}  // namespace
}  // namespace test
}  // namespace quarn
