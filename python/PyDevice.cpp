#include <pybind11/stl.h>

#include "PyQuarn.h"
#include "utils/Device.h"

namespace py = pybind11;

namespace quarn {
namespace python {

void bindDevice(py::module_& m) {
  py::class_<Device>(m, "Device")
      .def(py::init<>())
      .def(py::init<const std::string&>())
      .def(py::init<int, int>())
      .def("__repr__", [](const Device& d) { return d.name + ":" + std::to_string(d.id); })
      .def("__str__", &Device::getString);
  m.def("getAllDevices", &Device::getAllDevices, "getAllDevices");
}

}  // namespace python
}  // namespace quarn
