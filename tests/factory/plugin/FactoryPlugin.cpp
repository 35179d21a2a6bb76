// Loaded by the plug-in test: while it is loaded, its registration objects add a
// smoother to the library's smoother factory and a component to the test-only
// factory, whose accessor this object compiles for itself.
#include "factory/TestComponents.h"
#include "operators/ParSmoother.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class PluginSmootherT : public ParSmootherT<Value, GlobalIndex, LocalIndex> {
 public:
  using typename ParSmootherT<Value, GlobalIndex, LocalIndex>::Operator;
  using typename ParSmootherT<Value, GlobalIndex, LocalIndex>::Vector;
  json params;

  int create(const json& p) {
    params = p;
    return 0;
  }
  void setup(const Operator&) override {}
  void smooth(const Vector&, Vector&) override {}
};

QUARN_REGISTER_COMPONENT(ParSmootherT, PluginSmoother, PluginSmootherT, float64, int64_t, int);

namespace test {
QUARN_REGISTER_COMPONENT(TestBaseT, PluginComponent, TestReaderT, float64, int64_t, int);
}  // namespace test

}  // namespace quarn
