// The common root of the operator interfaces, through which components meet:
// a solver sees its matrix as a ParMatrixFreeT and its preconditioner as a
// ParPreconditionerT; the multigrid sees smoothers, a coarse solver and level
// transfers. Vectors are distributed dense matrices, one column per vector.
#pragma once

namespace quarn {

// The distributed matrices the interfaces are declared against (src/mat).
template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParMatrixT;
template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParCSRMatrixT;

// No data and no virtual operations: a class with several interfaces holds one
// ParOperator per interface, and they cost nothing.
class ParOperator {};

}  // namespace quarn
