// What an interface header needs to declare its registry: the JSON type by name
// and the Factory template, without their definitions. Units that create or
// register components include utils/Factory.h (or utils/FactoryRegisterer.h).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quarn {

using json = nlohmann::json;

template <class Base>
class Factory;

// The deepest nesting of arrays and objects a configuration may have. Real
// configurations nest a handful of levels; the bound keeps every walk over a
// configuration (the creation of nested components, the log's dump, the
// module's conversion of a dict) within a small stack.
constexpr int kMaxConfigDepth = 64;

}  // namespace quarn

// Defines Base<Value, GlobalIndex, LocalIndex>::getFactory(), the accessor that
// every factory base declares as `static Factory<Base>& getFactory();`.
// The factory is a function-local static of a template, so it is created on the
// first call (thread-safely), destroyed at exit, and bound process-wide unique:
// a module that compiles this accessor itself still shares the library's object.
// Instantiating it needs utils/Factory.h; the library instantiates it for every
// operator instance, and the interface headers declare those instances extern.
// Use at namespace scope inside namespace quarn, after the class definition.
#define QUARN_FACTORY_ACCESSOR(Base, typeKey)                                                           \
  template <typename Value, typename GlobalIndex, typename LocalIndex>                                  \
  Factory<Base<Value, GlobalIndex, LocalIndex>>& Base<Value, GlobalIndex, LocalIndex>::getFactory() {   \
    static Factory<Base> factory(typeKey);                                                              \
    return factory;                                                                                     \
  }
