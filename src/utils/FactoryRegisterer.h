// Registration of a component class in the factory of its base, at load time.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "utils/Factory.h"
#include "utils/FactoryTypes.h"

namespace quarn {

namespace detail {
// Whether a component reads parameters: it has a public create(const json&).
template <class T, class = void>
struct ReadsParams : std::false_type {};
template <class T>
struct ReadsParams<T, std::void_t<decltype(std::declval<T&>().create(std::declval<const json&>()))>>
    : std::true_type {};
}  // namespace detail

// Constructing one registers Derived under a name in Base::getFactory(). It holds
// no data: registration objects are one byte each.
template <class Base, class Derived>
class FactoryRegisterer {
  static_assert(std::is_base_of<Base, Derived>::value, "a component derives from its factory base");
  static_assert(std::is_default_constructible<Derived>::value, "a component has default values");

 public:
  // Precondition: baseName is Base's class name without template arguments.
  FactoryRegisterer(const std::string& baseName, const std::string& name) {
    Base::getFactory().insertToMap(baseName, name, &FactoryRegisterer::make);
  }

 private:
  // The creator: a component with its defaults, then its parameters. An exception
  // from create releases the new object and reaches the caller.
  static std::shared_ptr<Base> make(const json& params) {
    auto component = std::make_shared<Derived>();
    if constexpr (detail::ReadsParams<Derived>::value) component->create(params);
    return component;
  }
};

}  // namespace quarn

// Registers Class<Value, GlobalIndex, LocalIndex> under Name in the factory of
// Base<Value, GlobalIndex, LocalIndex>, through an exported one-byte object named
// __register__Base__Name__Class__Value__GlobalIndex__LocalIndex. Value is one of
// the aliases of utils/FactoryTypes.h (float32, float64, complex32, complex64) or
// float / double; the indices are int64_t, int32_t or int. Use at namespace scope
// inside namespace quarn, for example:
//   QUARN_REGISTER_COMPONENT(ParSolverT, SolverPCG, SolverPCG_T, float64, int64_t, int32_t);
#define QUARN_REGISTER_COMPONENT(Base, Name, Class, Value, GlobalIndex, LocalIndex)                     \
  FactoryRegisterer<Base<Value, GlobalIndex, LocalIndex>, Class<Value, GlobalIndex, LocalIndex>>        \
      __register__##Base##__##Name##__##Class##__##Value##__##GlobalIndex##__##LocalIndex(#Base, #Name)

// The same registration for each of the four value aliases, in table order
// (float32, float64, complex32, complex64): the object names, and so the exported
// symbols, are exactly those of four QUARN_REGISTER_COMPONENT lines. A component
// registered for fewer value types uses QUARN_REGISTER_COMPONENT line by line.
//   QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSolverT, SolverPCG, SolverPCG_T, int64_t, int32_t);
#define QUARN_REGISTER_COMPONENT_ALL_VALUES(Base, Name, Class, GlobalIndex, LocalIndex) \
  QUARN_REGISTER_COMPONENT(Base, Name, Class, float32, GlobalIndex, LocalIndex);        \
  QUARN_REGISTER_COMPONENT(Base, Name, Class, float64, GlobalIndex, LocalIndex);        \
  QUARN_REGISTER_COMPONENT(Base, Name, Class, complex32, GlobalIndex, LocalIndex);      \
  QUARN_REGISTER_COMPONENT(Base, Name, Class, complex64, GlobalIndex, LocalIndex)
