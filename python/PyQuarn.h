// The pyquarn module is assembled from one binding function per class or group
// of functions; PyQuarn.cpp calls them in registration order, which is also the
// order in which overloads are tried.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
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

// A method bound from a function of (T&, args...): self is checked by selfOf.
template <class T, class R, class... A>
auto method(R (*f)(T&, A...)) {
  return [f](pybind11::handle self, A... args) -> R { return f(selfOf<T>(self), std::forward<A>(args)...); };
}

}  // namespace python
}  // namespace quarn
