#include <pybind11/stl.h>

#include <stdexcept>
#include <string>

#include "PyQuarn.h"
#include "utils/Device.h"

namespace py = pybind11;

namespace quarn {
namespace python {

void requireListed(const Device& device) {
  if (Device::isListed(device)) return;
  throw std::invalid_argument("device " + device.getString() + " is not one of getAllDevices()");
}

namespace {

// The library parses "type:id" with std::stoi, which stops at the first
// character that is not a digit; from Python the id must be the whole rest.
Device parseDevice(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) {
    const std::string id = text.substr(colon + 1);
    std::size_t used = 0;
    std::stoi(id, &used);  // its own std::invalid_argument / std::out_of_range ("stoi")
    if (used != id.size()) {
      throw std::invalid_argument("device \"" + text + "\": the id after ':' is not a whole decimal number");
    }
  }
  return Device(text);
}

std::string deviceText(Device& d) { return d.getString(); }

}  // namespace

void bindDevice(py::module_& m, Classes& c) {
  c.device.def(py::init<>())
      .def(py::init(&parseDevice))
      .def(py::init<int, int>())
      .def("__repr__", method(&deviceText))
      .def("__str__", method(&deviceText));
  m.def("getAllDevices", &Device::getAllDevices, "getAllDevices");
}

}  // namespace python
}  // namespace quarn
