// What a smoother, preconditioner or list remembers of its last completed
// setup, so that a use before setup or with a right-hand side of another
// matrix is refused with an exception before anything is changed, and the
// test every such setup makes of its matrix first. Matrices and vectors reach
// these components from configuration and from Python, where a fatal check
// would end the interpreter.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "utils/Device.h"

namespace quarn {

class SetupState {
 public:
  // Precondition: component names the class in messages ("ParSmootherSOR").
  explicit SetupState(std::string component) : component_(std::move(component)) {}

  // Throws std::invalid_argument naming both sizes unless A is square: every
  // component set up here relaxes, restricts or chains on A x = b, which
  // needs x and b of one length. Call it before the setup changes anything.
  template <class Op>
  void requireSquare(const Op& A) const {
    if (A.getRows() != A.getCols()) {
      throw std::invalid_argument(component_ + ": setup needs a square matrix, A is " + std::to_string(A.getRows()) +
                                  " x " + std::to_string(A.getCols()));
    }
  }

  // The class named in the messages.
  const std::string& component() const { return component_; }

  // A setup with an operator of rows global rows on device has completed.
  void record(long rows, const Device& device) {
    done_ = true;
    rows_ = rows;
    device_ = device;
  }
  // A setup has begun that may not complete.
  void clear() { done_ = false; }

  // Throws std::runtime_error before a completed setup, and
  // std::invalid_argument naming both sides when b's rows or device differ
  // from the set-up operator's. Precondition: none.
  template <class Vector>
  void require(const Vector& b) const {
    if (!done_) throw std::runtime_error(component_ + " used before setup");
    if (static_cast<long>(b.getRows()) != rows_) {
      throw std::invalid_argument(component_ + ": b has " + std::to_string(b.getRows()) +
                                  " rows, the matrix of setup has " + std::to_string(rows_));
    }
    if (!(b.getDevice() == device_)) {
      throw std::invalid_argument(component_ + ": b is on " + b.getDevice().getString() +
                                  ", the matrix of setup on " + device_.getString());
    }
  }

 private:
  std::string component_;
  bool done_ = false;
  long rows_ = 0;
  Device device_{0, 0};
};

}  // namespace quarn
