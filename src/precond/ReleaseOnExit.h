// The working record of a level transfer lives for one transfer_operators call:
// the guard releases it when the call ends, by its return or by an exception,
// unless the transfer keeps it.
#pragma once

#include <memory>

namespace quarn {

template <class Impl>
struct ReleaseOnExit {
  std::shared_ptr<Impl>& impl;
  bool keep = false;
  ~ReleaseOnExit() {
    if (!keep) impl.reset();
  }
};

}  // namespace quarn
