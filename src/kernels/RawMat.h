// A plain view of one dense matrix handed to kernels by value: the sizes and the
// device address of rows x cols elements. The storage order is not part of the
// view; the Layout of the kernel that reads it names it.
#pragma once

namespace quarn {

template <class Value, class Index>
struct COT_RawMat {
  Index rows;
  Index cols;
  Value* data;
};

}  // namespace quarn
