/*
 * Fills both one-element copies with init on construction; toHost later brings the device copy's
 * value back into host_data.
 */
#include "mat/CrossData.h"

namespace quarn {

template <class T>
CrossData<T>::CrossData(const Device& device, const T& init) {
  host_data.create(1, 1, Device(0, 0));
  device_data.create(1, 1, device);
  host_data.fill(init);
  device_data.fill(init);
}

template <class T>
void CrossData<T>::toHost() {
  const Device from = device_data.getDevice(), to = host_data.getDevice();
  if (from == to) {
    host_data = device_data;
    return;
  }
  // resize keeps host_data's existing buffer when it is large enough, so the raw copy then writes
  // into that storage.
  host_data.resize(device_data.getRows(), device_data.getCols(), to);
  Device(from).rawCopyTo(static_cast<std::size_t>(device_data.getSize()) * sizeof(T),
                         device_data.getData(), to, host_data.getData());
}

template class CrossData<int>;

}  // namespace quarn
