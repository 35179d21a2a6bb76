#include "PyQuarn.h"

#include "utils/Device.h"

namespace py = pybind11;

PYBIND11_MODULE(pyquarn, m) {
  m.doc() = "quarn python interface";
  quarn::Device::initialize();
  // The device table lives as long as the module: the capsule's destructor runs
  // when the module object goes, normally at interpreter shutdown.
  m.add_object("_cleanup", py::capsule(reinterpret_cast<void*>(1), [](void*) { quarn::Device::finalize(); }));
  quarn::python::bindMatrices(m);
  quarn::python::bindPrecond(m);
  quarn::python::bindSolver(m);
  quarn::python::bindDevice(m);
  quarn::python::bindLists(m);
}
