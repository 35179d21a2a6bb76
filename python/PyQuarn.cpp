#include "PyQuarn.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "utils/Device.h"

namespace py = pybind11;

namespace quarn {
namespace python {

namespace {

// Raises type with text, decoded as UTF-8 with bad bytes replaced; a Python
// error already pending becomes the new one's cause, as pybind11 does.
void raise(PyObject* type, const char* text) {
  py::object decoded = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace"));
  if (!decoded) return;  // the decoder's own error (out of memory) stands
  const char* clean = PyUnicode_AsUTF8(decoded.ptr());
  if (clean == nullptr) return;
  if (PyErr_Occurred() != nullptr) {
    py::raise_from(type, clean);
  } else {
    PyErr_SetString(type, clean);
  }
}

}  // namespace

void translateException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const py::error_already_set&) {
    throw;  // pybind11's own: already a Python error
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const std::bad_alloc& e) {
    raise(PyExc_MemoryError, e.what());
  } catch (const std::domain_error& e) {
    raise(PyExc_ValueError, e.what());
  } catch (const std::invalid_argument& e) {
    raise(PyExc_ValueError, e.what());
  } catch (const std::length_error& e) {
    raise(PyExc_ValueError, e.what());
  } catch (const std::out_of_range& e) {
    raise(PyExc_IndexError, e.what());
  } catch (const std::range_error& e) {
    raise(PyExc_ValueError, e.what());
  } catch (const std::overflow_error& e) {
    raise(PyExc_OverflowError, e.what());
  } catch (const std::exception& e) {
    raise(PyExc_RuntimeError, e.what());
  }
}

}  // namespace python
}  // namespace quarn

PYBIND11_MODULE(pyquarn, m) {
  m.doc() = "quarn python interface";
  quarn::Device::initialize();
  // The device table lives as long as the module: the capsule's destructor runs
  // when the module object goes, normally at interpreter shutdown.
  m.add_object("_cleanup", py::capsule(reinterpret_cast<void*>(1), [](void*) { quarn::Device::finalize(); }));
  py::register_local_exception_translator(&quarn::python::translateException);
  quarn::python::Classes classes(m);
  quarn::python::bindMatrices(classes);
  quarn::python::bindPrecond(m, classes);
  quarn::python::bindSolver(m, classes);
  quarn::python::bindDevice(m, classes);
  quarn::python::bindLists(m);
}
