// The pyquarn module is assembled from one binding function per class or group
// of functions; PyQuarn.cpp calls them in registration order, which is also the
// order in which overloads are tried.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSolver.h"
#include "utils/Device.h"

namespace quarn {
namespace python {

// The module's one instantiation of the library.
using Value = double;
using GlobalIndex = long;
using LocalIndex = int;
using SparseMatrix = ParCSRMatrixT<Value, GlobalIndex, LocalIndex>;
using DenseMatrix = ParMatrixT<Value, GlobalIndex, LocalIndex>;
using Precond = ParPreconditionerT<Value, GlobalIndex, LocalIndex>;
using Solver = ParSolverT<Value, GlobalIndex, LocalIndex>;
// The communicator of matrices made by create, resize and the file readers.
constexpr int kWorld = 0x44000000;

// The module's classes. All of them are declared before any method or function
// is bound, so that every signature in help() names the module's classes (a
// class declared later would show as its C++ name).
struct Classes {
  explicit Classes(pybind11::module_& m)
      : sparse(m, "ParCSRMatrix"), dense(m, "ParMatrix"), precond(m, "Precond"), solver(m, "Solver"),
        device(m, "Device") {}
  pybind11::class_<SparseMatrix> sparse;
  pybind11::class_<DenseMatrix> dense;
  pybind11::class_<Precond, std::shared_ptr<Precond>> precond;
  pybind11::class_<Solver, std::shared_ptr<Solver>> solver;
  pybind11::class_<Device> device;
};

void bindMatrices(Classes& c);                          // ParCSRMatrix, ParMatrix
void bindPrecond(pybind11::module_& m, Classes& c);     // Precond, createPrecond
void bindSolver(pybind11::module_& m, Classes& c);      // Solver, createSolver
void bindDevice(pybind11::module_& m, Classes& c);      // Device, getAllDevices
void bindLists(pybind11::module_& m);                   // getSolverList ... getSmootherList

// The one translation of the library's exceptions into Python's: the standard
// classes map as pybind11 maps them, and the text, which may quote bytes from
// outside (a file name, a key) that are not UTF-8, arrives with those bytes
// replaced instead of being lost to a UnicodeDecodeError.
void translateException(std::exception_ptr error);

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

// The self argument of a method: any object reaches the method (selfOf checks
// it), while the signature names self's class.
template <class T>
struct Self {
  pybind11::handle object;
};

// A method bound from a function of (T&, args...): self is checked by selfOf,
// object arguments by ObjectArg.
template <class T, class R, class... A>
auto method(R (*f)(T&, A...)) {
  return [f](Self<T> self, typename std::conditional_t<kObjectArg<A>, ObjectArg<A>, PyArg<A>>::type... args) -> R {
    return f(selfOf<T>(self.object), std::conditional_t<kObjectArg<A>, ObjectArg<A>, PyArg<A>>::get(args)...);
  };
}

}  // namespace python
}  // namespace quarn

namespace pybind11 {
namespace detail {

template <class T>
struct type_caster<quarn::python::Self<T>> {
  PYBIND11_TYPE_CASTER(quarn::python::Self<T>, make_caster<T>::name);
  bool load(handle src, bool) {
    value.object = src;
    return true;
  }
  static handle cast(const quarn::python::Self<T>& self, return_value_policy, handle) {
    return self.object.inc_ref();
  }
};

}  // namespace detail
}  // namespace pybind11
