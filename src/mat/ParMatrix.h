// The distributed dense matrix: rows x cols values whose rows are split among
// the processes of a communicator, each holding its rows as one local row-major
// block on a device. With one column it is the distributed vector of every
// solver; with several, a multivector; the int and long instances serve as
// distributed index maps.
//
// A handle shares one record. Creating operations (create, createSeq, a resize
// that changes something, scatter, the re-creation inside deepCopy, toDevice,
// getReal and getImag) build a new record and then point the handle at it;
// handles copied earlier keep the old matrix. The in-place operations (fill,
// the algebra, assembly, setLocalMatrix, setElementValue) change the shared
// record, seen by every handle of it.
//
// The vector algebra is static and treats a matrix as one vector of its local
// block's rows x cols values; reductions cover the calling process's block.
// Members are defined in ParMatrix.cpp (record, creation, copies),
// ParMatrixAlgebra.cpp, ParMatrixParts.cpp, ParMatrixAssembly.cpp,
// ParMatrixFile.cpp and ParMatrixScatter.cpp, each instantiating the twelve
// sets of QUARN_MATRIX_FREE_INSTANCES.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "kernels/Complex.h"
#include "mat/COOMatrix.h"
#include "mat/Matrix.h"
#include "mat/Partitioner.h"
#include "utils/Device.h"

namespace quarn {

// The operator interface residual applies (operators/ParMatrixFree.h).
template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParMatrixFreeT;

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParMatrixT {
 public:
  using Real = RealType<Value>;  // type of norms and reductions
  using LocalMatrix = MatrixT<Value, int, MatrixLayoutRowMajor>;
  using SeqMatrix = MatrixT<Value, GlobalIndex, MatrixLayoutRowMajor>;
  using Partitioner = PartitionerT<GlobalIndex, LocalIndex>;
  using AssemblyStore = COOMatrixT<Value, GlobalIndex, GlobalIndex>;
  // The matrices of real and imaginary parts: Value itself for the real types.
  using PartMatrix = ParMatrixT<RealType<Value>, GlobalIndex, LocalIndex>;
  using Operator = ParMatrixFreeT<Value, GlobalIndex, LocalIndex>;

  static constexpr int kWorldComm = 0x44000000;    // the world communicator handle
  static constexpr int kDefaultComm = 0x44000001;  // held by default-constructed matrices

  struct ParMatrixImpl {
    Device device{0, 0};
    int comm = 0;
    GlobalIndex rows = 0;
    GlobalIndex cols = 0;
    Partitioner rowPartitioner;  // no parts while the matrix is empty
    Partitioner colPartitioner;
    LocalMatrix localMatrix;     // this process's rows x cols; 0 x 0 on device when empty
    AssemblyStore assemblyStore;
  };

  // ---- Creation -------------------------------------------------------------
  // Sizes of 0 give the empty matrix: sizes kept as passed, partitioners
  // without parts, a 0 x 0 block on device. A negative size throws
  // std::invalid_argument naming the shape, and the matrix stays as it was. Otherwise the block's values are
  // undefined until written, and an empty assembly store is ready for setValue.

  // 0 x 0 on the host with the default communicator.
  ParMatrixT();
  ParMatrixT(GlobalIndex rows, const Device& device, int comm);
  ParMatrixT(GlobalIndex rows, GlobalIndex cols, const Device& device, int comm);

  void create(GlobalIndex rows, GlobalIndex cols, const Device& device, int comm);
  void create(GlobalIndex rows, const Device& device, int comm);
  // Shares the caller's partitioners (when both have a global size >= 1).
  void create(const Partitioner& rowPartitioner, const Partitioner& colPartitioner, const Device& device, int comm);
  // A one-column matrix laid out by rowPartitioner.
  void create(const Partitioner& rowPartitioner, const Device& device, int comm);
  // A matrix of seq's shape and device whose local block is seq itself (shared).
  void createSeq(const LocalMatrix& seq, int comm);
  // Keeps the record when shape, device (type and id) and comm already match.
  void resize(GlobalIndex rows, GlobalIndex cols, const Device& device, int comm);
  // Installs localMat's one element as the local block, unchecked against the
  // record. Precondition (fatal): localMat.size() == 1.
  void setLocalMatrix(const std::vector<LocalMatrix>& localMat);

  // ---- Queries --------------------------------------------------------------
  // The local block itself, shared; the block number is ignored.
  LocalMatrix getLocalMatrix(int block) const;
  GlobalIndex getRows() const { return impl_->rows; }
  GlobalIndex getCols() const { return impl_->cols; }
  GlobalIndex getSize() const { return impl_->rows * impl_->cols; }
  Device getDevice() const { return impl_->device; }
  int getComm() const { return impl_->comm; }
  // [*begin, *end): the global rows this process owns ([0, 0) when empty);
  // either pointer may be null.
  void getOwnerShipRange(GlobalIndex* begin, GlobalIndex* end) const;
  Partitioner getRowPartitioner() const { return impl_->rowPartitioner; }
  Partitioner getColPartitioner() const { return impl_->colPartitioner; }

  // ---- Element access and vector algebra ------------------------------------
  // Writes element (i, j); false, writing nothing, outside the owned rows or
  // the local block.
  bool setElementValue(GlobalIndex i, GlobalIndex j, const Value& v);
  // Element (i, j), or zero with *found false outside (found may be null).
  Value getElementValue(GlobalIndex i, GlobalIndex j, bool* found) const;
  void fill(Value v);

  static void scale(Value alpha, ParMatrixT& x);       // x = alpha x; alpha 0 clears NaN
  static void reciprocal(Value alpha, ParMatrixT& x);  // x = alpha / x, alpha where x is 0
  static void pow(Value p, ParMatrixT& x);             // x = x^p
  static Real absSum(const ParMatrixT& x, Real p);     // sum of |x|^p, no root
  // sqrt(sum |x|^2) (truncated for integers); floating values are rescaled by
  // the largest |x| where their squares underflow or overflow.
  static Real normL2(const ParMatrixT& x);
  static Real normL1(const ParMatrixT& x);              // sum |x|
  static Real absMax(const ParMatrixT& x);             // lowest finite Real when empty
  // The combinations check sizes, then devices (dot: devices first), fatally.
  static void axpy(Value alpha, const ParMatrixT& x, ParMatrixT& y);
  static void axpby(Value alpha, const ParMatrixT& x, Value beta, ParMatrixT& y);
  static void axpbypz(Value alpha, const ParMatrixT& x, Value beta, const ParMatrixT& y, ParMatrixT& z);
  static void axpbypcz(Value alpha, const ParMatrixT& x, Value beta, const ParMatrixT& y, Value gamma,
                       ParMatrixT& z);
  static void axypbz(Value alpha, const ParMatrixT& x, const ParMatrixT& y, Value beta, ParMatrixT& z);
  static Value dot(const ParMatrixT& x, const ParMatrixT& y);  // sum of conj(x) y
  // r = b - A x (r made a copy of b first); returns the 2-norm of r.
  static Real residual(Operator& A, const ParMatrixT& x, const ParMatrixT& b, ParMatrixT& r);
  static Real residual(Operator& A, const ParMatrixT& x, const ParMatrixT& b);

  // ---- Real and imaginary parts ---------------------------------------------
  // out becomes a new matrix of this one's shape, device and comm holding the
  // parts (for real types: a copy, and zeros). out may be this matrix.
  void getReal(PartMatrix& out) const;
  PartMatrix getReal() const;
  void getImag(PartMatrix& out) const;
  PartMatrix getImag() const;
  // This matrix becomes re + i im, shaped like re (like im when re is empty, on
  // im's device, with re's comm); both empty: the empty matrix of re's shape,
  // device and comm. Real types
  // copy re, or fill im's shape with 0 when re is empty. Precondition: two
  // non-empty operands agree in size and device.
  void createComplex(const PartMatrix& re, const PartMatrix& im);

  // ---- Concurrent assembly --------------------------------------------------
  // Installs a new empty assembly store.
  void beginAssemble();
  // Sets (mode 0) or adds to (mode 1) entry (row, col); safe from many threads.
  // Precondition (fatal): 0 <= row < rows and 0 <= col < cols.
  void setValue(GlobalIndex row, GlobalIndex col, const Value& v, SetValueMode mode);
  void setValue(GlobalIndex row, const Value& v, SetValueMode mode);  // column 0
  // Rebuilds the local block from every stored entry (others 0); the store
  // keeps its entries. Must not overlap setValue.
  void endAssemble();
  // Re-creates this matrix on seq's device with seq's values (read through a
  // host copy); seq without rows or columns gives the empty matrix of its shape.
  void createByAssemble(const SeqMatrix& seq, int comm);

  // ---- Matrix Market array files --------------------------------------------
  // The local block's array text, precision 6 (a GPU block through a host copy).
  void saveToStream(std::ostream& os) const;
  // Writes partFileName(path, rank, 0, processes); an unwritable file raises
  // std::runtime_error naming it.
  void saveToFile(const std::string& path) const;
  // Becomes the host matrix read from is, with the world communicator; a
  // stream already failed changes nothing; malformed text raises
  // std::runtime_error and changes nothing.
  void loadFromStream(std::istream& is);
  // Reads path itself; a path that cannot be opened or read raises
  // std::runtime_error naming it, the matrix unchanged.
  void loadFromFile(const std::string& path);

  // ---- Copies and transfers -------------------------------------------------
  // out holds a copy on this device; reused (nothing allocated, seen by its
  // sharers) when rows, cols, device and comm already match, else re-created.
  void deepCopy(ParMatrixT& out) const;
  ParMatrixT deepCopy() const;
  // out shares this matrix when device is its own; otherwise out holds a copy
  // on device, reused as in deepCopy. out may be this handle.
  void toDevice(Device device, ParMatrixT& out) const;
  ParMatrixT toDevice(Device device) const;

  // ---- Scatter and gather (collective; root must be 0, fatal otherwise) ------
  // This handle becomes the row-partitioned form of seq, on seq's device.
  void scatter(int comm, int root, const LocalMatrix& seq);
  // The whole matrix on its device on the root; 0 x 0 when it has no rows or
  // no columns.
  LocalMatrix gather(int root) const;

 private:
  template <typename, typename, typename>
  friend class ParMatrixT;

  // Fills a fresh record from the partitioners, whose global sizes must be >= 1.
  static void layOut(ParMatrixImpl& record, const Partitioner& rowPartitioner, const Partitioner& colPartitioner,
                     const Device& device);
  // Gives an empty record (a size below 1) its 0 x 0 block on record.device.
  static void layOutEmpty(ParMatrixImpl& record);
  // Whether this matrix can take a copy of source on device as it is: same
  // rows, cols, device and comm, tested in that order.
  bool fits(const ParMatrixT& source, const Device& device) const;
  void writeParts(PartMatrix& out, bool imaginary) const;

  std::shared_ptr<ParMatrixImpl> impl_;
};

}  // namespace quarn
