// Storage orders of dense blocks: element (i, j) of an m x n block is at
// i * n + j (row-major) or j * m + i (column-major).
#pragma once

namespace quarn {

struct MatrixLayoutRowMajor {};
struct MatrixLayoutColMajor {};

}  // namespace quarn
