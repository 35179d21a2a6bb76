// The pyquarn module is assembled from one binding function per class or group
// of functions; PyQuarn.cpp calls them in registration order, which is also the
// order in which overloads are tried.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "utils/Device.h"

namespace quarn {
namespace python {

// The module's one instantiation of the library.
using Value = double;
using GlobalIndex = long;
using LocalIndex = int;
// The communicator of matrices made by create, resize and the file readers.
constexpr int kWorld = 0x44000000;

void bindMatrices(pybind11::module_& m);    // ParCSRMatrix, ParMatrix
void bindPrecond(pybind11::module_& m);     // Precond, createPrecond
void bindSolver(pybind11::module_& m);      // Solver, createSolver
void bindDevice(pybind11::module_& m);      // Device, getAllDevices
void bindLists(pybind11::module_& m);       // getSolverList ... getSmootherList

// A device the library's device table does not list is refused before any
// library call reaches it (the library's dispatch would end the process).
void requireListed(const Device& device);

// The C++ object behind self. An instance made by Type.__new__(Type) never ran
// __init__, so its storage holds no object: refused with TypeError, as pybind11
// does when the holder is not constructed.
template <class T>
T& selfOf(pybind11::handle self) {
  namespace pyd = pybind11::detail;
  const pyd::type_info* info = pyd::get_type_info(typeid(T));
  if (info == nullptr || !pybind11::isinstance(self, pybind11::handle(reinterpret_cast<PyObject*>(info->type)))) {
    throw pybind11::type_error("the method's object is not a " + std::string(info ? info->type->tp_name : "?"));
  }
  auto* inst = reinterpret_cast<pyd::instance*>(self.ptr());
  const pyd::value_and_holder vh = inst->get_value_and_holder(info);
  if (!vh.holder_constructed()) {
    throw pybind11::type_error(std::string(info->type->tp_name) + " object was never initialised (__init__ not called)");
  }
  return *vh.template value_ptr<T>();
}

// How a method argument crosses from Python. Numbers and strings convert as
// pybind11 converts them. An object of a module class is taken as a pointer:
// None then reaches the method (pybind11 itself would refuse it as a mismatched
// overload) and is refused with RuntimeError and an empty message before the
// library is called.
template <class X>
struct PyArg {
  using type = X;
  static X get(X x) { return static_cast<X>(x); }
};
template <class X>
using Bare = std::remove_cv_t<std::remove_reference_t<X>>;
template <class X>
constexpr bool kObjectArg = std::is_class_v<Bare<X>> && !std::is_same_v<Bare<X>, std::string>;
template <class X>
struct ObjectArg {
  using type = Bare<X>*;
  static Bare<X>& get(type p) {
    if (p == nullptr) throw std::runtime_error("");
    return *p;
  }
};

// A method bound from a function of (T&, args...): self is checked by selfOf,
// object arguments by ObjectArg.
template <class T, class R, class... A>
auto method(R (*f)(T&, A...)) {
  return [f](pybind11::handle self,
             typename std::conditional_t<kObjectArg<A>, ObjectArg<A>, PyArg<A>>::type... args) -> R {
    return f(selfOf<T>(self), std::conditional_t<kObjectArg<A>, ObjectArg<A>, PyArg<A>>::get(args)...);
  };
}

}  // namespace python
}  // namespace quarn
