// The pyquarn module is assembled from one binding function per class or group
// of functions; PyQuarn.cpp calls them in registration order.
#pragma once

#include <pybind11/pybind11.h>

namespace quarn {
namespace python {

void bindDevice(pybind11::module_& m);

}  // namespace python
}  // namespace quarn
