// The distributed sparse matrix, the system matrix of every solver: rows split
// among the processes by a uniform row partition, and the owned rows stored as
// one local CSR block per part of a uniform column partition (columns numbered
// from the part's first column). A part without stored entries has no block.
// With one process there is one part each way, and block 0 holds the matrix.
//
// A handle shares one record. Creating operations (both create forms,
// createSeq, scatter, loading, the re-creation inside deepCopy, toDevice and
// copyStructure) build a new record and then point the handle at it; handles
// copied earlier keep the old matrix. Block installation, assembly, element
// writes and row sorting change the shared record, seen by every handle of it.
// Blocks handed in or out are shared, never copied.
//
// Members are defined in ParCSRMatrix.cpp (record, creation, queries),
// ParCSRMatrixViews.cpp (raw views, traversal, sorting, element access),
// ParCSRMatrixSpMV.cpp (the product), ParCSRMatrixCopy.cpp (copies, transfers,
// scatter and gather, structure copies), ParCSRMatrixAssembly.cpp,
// ParCSRMatrixFile.cpp, and the algebra: ParCSRMatrixDiag.cpp (diagonal and
// scalings), ParCSRMatrixSweep.cpp (row norms, Jacobi, SOR), ParCSRMatrixSum.cpp
// (sums, diagonal update), ParCSRMatrixProduct.cpp and ParCSRMatrixTranspose.cpp,
// each instantiating the twelve sets of QUARN_MATRIX_FREE_INSTANCES.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernels/RawMat.h"
#include "mat/COOMatrix.h"
#include "mat/CSRMatrix.h"
#include "mat/Matrix.h"
#include "mat/ParMatrix.h"
#include "mat/Partitioner.h"
#include "operators/ParMatrixFree.h"
#include "utils/Device.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParCSRMatrixT : public ParMatrixFreeT<Value, GlobalIndex, LocalIndex> {
 public:
  using Base = ParMatrixFreeT<Value, GlobalIndex, LocalIndex>;
  using AsyncMatVecObject = typename Base::AsyncMatVecObject;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;
  using LocalMatrix = CSRMatrixT<Value, int>;
  using DenseBlock = MatrixT<Value, int, MatrixLayoutRowMajor>;
  using SeqMatrix = CSRMatrixT<Value, GlobalIndex>;
  using Partitioner = PartitionerT<GlobalIndex, LocalIndex>;
  using AssemblyStore = COOMatrixT<Value, GlobalIndex, GlobalIndex>;
  using RawView = COT_SpMVCSRRawMat<Value, int>;
  using RawViews = MatrixT<RawView, int, MatrixLayoutRowMajor>;

  static constexpr int kWorldComm = 0x44000000;    // given to loaded matrices
  static constexpr int kDefaultComm = 0x44000001;  // held by default-constructed matrices

  // One stored column block and the vector buffers the product hands it.
  struct SpmvColBlock {
    int part = -1;     // the column part, equal to the map key
    LocalMatrix mat;   // the block: owned rows x the part's columns
    DenseBlock x;      // the input vector's values for the block's columns
    DenseBlock yTmp;   // partial product of a block of another process's part
  };

  struct ParCSRMatrixImpl {
    int comm = 0;
    GlobalIndex rows = 0;
    GlobalIndex cols = 0;
    Device device{0, 0};
    Partitioner rowPartitioner;  // no parts while a size is below 1
    Partitioner colPartitioner;
    AssemblyStore assemblyStore;
    bool useRecvEvent = true;  // read from "USE_RECV_EVENT"; nothing acts on it
    std::map<int, SpmvColBlock> colBlocks;
    std::mutex mutex;  // serialises the product callbacks' writes of y
  };

  using LocalFn = std::function<void(int, SpmvColBlock*)>;
  using FinishFn = std::function<void()>;
  using RowFn = std::function<bool(GlobalIndex, GlobalIndex)>;
  using EntryFn = std::function<bool(GlobalIndex, GlobalIndex, Value&)>;

  // ---- Creation -------------------------------------------------------------
  // 0 x 0 on the host with the default communicator.
  ParCSRMatrixT();
  ~ParCSRMatrixT() override = default;
  ParCSRMatrixT(const ParCSRMatrixT&) = default;
  ParCSRMatrixT& operator=(const ParCSRMatrixT&) = default;

  // The zero matrix of that shape. Sizes are kept as passed; with both >= 1
  // the partitioners get one part per process and the assembly store is
  // ready for setValue, otherwise the partitioners have no parts.
  void create(GlobalIndex rows, GlobalIndex cols, const Device& device, int comm);
  // Shares the partitioners; installs the blocks with setLocalMatrix.
  // Precondition (fatal): col_blocks is empty or holds one block per column part.
  void create(const Partitioner& rowPartitioner, const Partitioner& colPartitioner,
              std::vector<LocalMatrix>& col_blocks, const Device& device, int comm);
  // A matrix of A's shape and device whose only block is A (shared), or none
  // when A has no entries.
  void createSeq(const LocalMatrix& A, int comm);
  // blocks[k] with entries becomes block k; blocks without entries are skipped
  // and the blocks stored under other keys stay.
  void setLocalMatrix(const std::vector<LocalMatrix>& blocks);

  // ---- Queries --------------------------------------------------------------
  // Block k, shared (k < 0: block 0); an empty 0 x 0 host matrix when not stored.
  LocalMatrix getLocalMatrix(int k) const;
  int getComm() const override { return m_impl->comm; }
  Device getDevice() const override { return m_impl->device; }
  GlobalIndex getRows() const override { return m_impl->rows; }
  GlobalIndex getCols() const override { return m_impl->cols; }
  GlobalIndex getNnzs() const;  // entries of this process's blocks
  void setDevice(const Device& device) { m_impl->device = device; }  // moves nothing
  void setComm(int comm) { m_impl->comm = comm; }
  // [*begin, *end): the owned global rows ([0, 0) without parts); either
  // pointer may be null.
  void getOwnerShipRange(GlobalIndex* begin, GlobalIndex* end) const;
  Partitioner getRowPartitioner() const { return m_impl->rowPartitioner; }
  Partitioner getColPartitioner() const { return m_impl->colPartitioner; }
  // Whether both handles share one record (one matrix seen twice).
  bool sharesStorage(const ParCSRMatrixT& other) const { return m_impl == other.m_impl; }

  // ---- Raw views, traversal, sorting ----------------------------------------
  // views becomes a host column with one view per stored block in ascending
  // part order, pointing into the blocks' own arrays on their device; its
  // storage is kept when it is on the host and large enough.
  void getRawMat(RawViews& views) const;
  // Calls rowFn(row, entries) and entryFn(row, col, value) (value writable)
  // for every row and entry of the assembly store; either may be empty.
  void traversal(RowFn rowFn, EntryFn entryFn);
  // Orders every block's rows by ascending column, in place.
  void sortRows();

  // ---- Element access --------------------------------------------------------
  // Overwrites the stored entry (row, col); false when it is not stored here.
  bool setElementValue(GlobalIndex row, GlobalIndex col, const Value& value);
  // The stored entry (row, col), or zero with *found false (found may be null).
  Value getElementValue(GlobalIndex row, GlobalIndex col, bool* found) const;

  // ---- Product ----------------------------------------------------------------
  // y = alpha A x + beta y in y's local block. Preconditions (fatal): x has
  // A's cols as rows, y A's rows and x's cols, x A's device and comm.
  void aAxpby(Value alpha, const Vector& x, Value beta, Vector& y, AsyncMatVecObject* async) override;
  // Binds block 0's x to x's local block and calls localFn(0, block 0), or
  // localFn(-1, null) without block 0. Checks x as aAxpby does.
  void exchangeMatVec(const Vector& x, LocalFn localFn, LocalFn remoteFn, FinishFn finishFn,
                      AsyncMatVecObject* async) const;
  // y = A x; y is re-created when its rows, cols, device or comm do not fit.
  void matVec(const Vector& x, Vector& y, AsyncMatVecObject* async) const;
  Vector matVec(const Vector& x) const;
  void prepareMatVec(bool) {}  // nothing to prepare in the one-process form

  // ---- Concurrent assembly --------------------------------------------------
  // Installs a new empty assembly store for the owned rows.
  void beginAssemble();
  // Sets (mode 0) or adds to (mode 1) entry (row, col); safe from many threads.
  // Precondition (fatal): 0 <= row < rows and 0 <= col < cols.
  void setValue(GlobalIndex row, GlobalIndex col, const Value& value, SetValueMode mode);
  // The blocks become exactly those made of the stored entries (rows sorted,
  // on the matrix's device); the store keeps its entries.
  void endAssemble();
  // This matrix becomes the distributed form of A (global numbering, read
  // through a host copy) on A's device; A without rows or cols gives the
  // empty matrix of its shape.
  void createByAssemble(const SeqMatrix& A, int comm);

  // ---- Text and Matrix Market files ------------------------------------------
  // Every stored block as a dense array text (GPU blocks through host copies).
  void saveToStream(std::ostream& os) const;
  // One coordinate file per stored block, partFileName(path, rank, k, procs);
  // a file that cannot be written raises std::runtime_error naming it.
  void saveToFile(const std::string& path) const;
  // Becomes the host matrix read from is, with the world communicator; a
  // stream already failed changes nothing; malformed text raises
  // std::runtime_error and changes nothing.
  void loadFromStream(std::istream& is);
  // As loadFromStream; a path that cannot be opened or read raises
  // std::runtime_error naming it, the matrix unchanged.
  void loadFromFile(const std::string& path);

  // ---- Copies and transfers --------------------------------------------------
  // out becomes a new matrix sharing only the partitioners, holding copies of
  // the blocks with entries on their device.
  void deepCopy(ParCSRMatrixT& out) const;
  ParCSRMatrixT deepCopy() const;
  // out shares this matrix when device is its own; otherwise it holds copies
  // of the blocks on device, in its own record when rows, cols, device and
  // comm already fit (seen by its sharers) or a new one. out may be this handle.
  void toDevice(const Device& device, ParCSRMatrixT& out) const;
  ParCSRMatrixT toDevice(const Device& device) const;
  // out becomes a matrix of this pattern (partitioners shared) whose block
  // values are allocated and left unset.
  template <typename T2>
  void copyStructure(ParCSRMatrixT<T2, GlobalIndex, LocalIndex>& out) const;

  // ---- Scatter and gather (collective; root must be 0, fatal otherwise) ------
  // This handle becomes the row-partitioned form of seq on seq's device.
  void scatter(int comm, int root, const LocalMatrix& seq);
  // The whole matrix on its device on the root; 0 x 0 without rows or cols.
  LocalMatrix gather(int root) const;

  // ---- Diagonal, scalings, row norms, sweeps, sums, products, transposes -----
  using RealVector = ParMatrixT<RealType<Value>, GlobalIndex, LocalIndex>;  // row norms
  // d = the diagonal along the row partition (dim must be 0); d re-created unless it fits.
  void getDiag(Vector& d, int dim) const;
  // The row-partitioned diagonal, whatever dim asks.
  Vector getDiag(int dim) const;
  // A = alpha A in place; a zero alpha clears every stored value, the pattern stays.
  static void scale(ParCSRMatrixT& A, Value alpha);
  // A = alpha diag(D) A in place; D has A's row partition and lies on A's device.
  static void matmul_aDA(Value alpha, const Vector& D, ParCSRMatrixT& A);
  // A = alpha A diag(D) in place; D along A's columns stays bound as block 0's x.
  static void matmul_aAD(Value alpha, const Vector& D, ParCSRMatrixT& A);
  // out = a new column of the owned rows' Lp norms over every stored block (0 for none).
  void rowNorm(RealVector& out, RealType<Value> p) const;
  // The row norms as a new vector.
  RealVector rowNorm(RealType<Value> p) const;
  // One weighted Jacobi sweep over block 0, x updated in place.
  void jacobi(const Vector& b, Vector& x, double omega);
  // One SOR sweep over block 0, forward or backward, x updated in place.
  void sor(const Vector& b, Vector& x, double omega, bool forward);
  // Z = alpha X + beta Y; rows of blocks merged from both are sorted in place.
  static void matadd(Value alpha, const ParCSRMatrixT& X, Value beta, const ParCSRMatrixT& Y, ParCSRMatrixT& Z);
  // out = A with each diagonal entry alpha x_i + beta y_i a_ii, missing ones appended.
  static void axpbyDiag(Value alpha, const Vector& x, Value beta, const Vector& y, const ParCSRMatrixT& A,
                        ParCSRMatrixT& out);
  // C = this B, rows in first-touch order; C may be an operand.
  void multiply(const ParCSRMatrixT& B, ParCSRMatrixT& C) const;
  // The product this B as a new matrix.
  ParCSRMatrixT multiply(const ParCSRMatrixT& B) const;
  // out = the plain transpose, rows sorted; out may be this matrix.
  void transpose(ParCSRMatrixT& out) const;
  // The transpose as a new matrix.
  ParCSRMatrixT transpose() const;

 private:
  template <typename, typename, typename>
  friend class ParCSRMatrixT;

  // Partitioners and assembly store of a record whose rows and cols are >= 1.
  static void layOut(ParCSRMatrixImpl& record, const Partitioner& rowPartitioner,
                     const Partitioner& colPartitioner);
  // y = alpha A x + beta y once the operands are checked.
  void product(Value alpha, const Vector& x, Value beta, Vector& y, AsyncMatVecObject* async) const;
  // Whether this matrix can take a copy of source on device in its own record.
  bool fits(const ParCSRMatrixT& source, const Device& device) const;

  std::shared_ptr<ParCSRMatrixImpl> m_impl;
};

}  // namespace quarn
