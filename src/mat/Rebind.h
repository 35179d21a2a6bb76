// The rebinding rule of the distributed matrix handles: a creating operation
// builds its complete new record off to the side, reading its sources through
// references it holds itself, and only then points the handle at it. Handles
// copied earlier keep the old record, and a handle passed as both source and
// target (x.toDevice(gpu, x)) still reads the source's values.
#pragma once

#include <memory>
#include <utility>

namespace quarn {

// Builds a new record with build(record) and points handle at it once build
// returned; if build throws, handle is unchanged.
template <class Record, class Build>
void rebind(std::shared_ptr<Record>& handle, Build&& build) {
  auto record = std::make_shared<Record>();
  std::forward<Build>(build)(*record);
  handle = std::move(record);
}

}  // namespace quarn
