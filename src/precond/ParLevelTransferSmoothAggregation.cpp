// The two smoothed-aggregation level transfers, their eight registrations, and
// the members of the operation group that write the transfers' log lines (the
// distributed strength, aggregation and renumbering). Every line carries this
// file as its source and is written on every process.
#include "precond/ParLevelTransferSmoothAggregation.h"

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "communication/communication_tools.h"
#include "communication/graph_tools.h"
#include "kernels/AggregateData.h"
#include "kernels/BlasOps.h"
#include "kernels/SpBlasOps.h"
#include "operators/OperatorInstances.h"
#include "precond/LevelTransferOpsSA.h"
#include "mat/CrossData.h"
#include "precond/ReleaseOnExit.h"
#include "utils/FactoryRegisterer.h"
#include "utils/JsonKeys.h"

namespace quarn {

// ---- Transfers ----------------------------------------------------------------

namespace {

// P = n x 0 and R = 0 x n without blocks, on A's device and communicator.
template <class Matrix>
void noCoarseUnknowns(const Matrix& A, Matrix& P, Matrix& R) {
  // Builds the empty pair in locals and only then assigns, so P and R are n x 0 and 0 x n with n =
  // A's global rows, e.g. 1000 x 0 and 0 x 1000, on A's device and communicator.
  Matrix p, r;
  p.create(A.getRows(), 0, A.getDevice(), A.getComm());
  r.create(0, A.getRows(), A.getDevice(), A.getComm());
  P = p;
  R = r;
}

}  // namespace

template <typename V, typename G, typename L>
void SeqLevelTransferSmoothAggregation_T<V, G, L>::create(const nlohmann::json& params) {
  // A params that is not an object (null, an array, a number) leaves all three defaults in place
  // instead of raising.
  if (!params.is_object()) return;
  if (params.contains("eps_strong")) eps_strong = params.at("eps_strong").get<double>();
  if (params.contains("relax")) relax = params.at("relax").get<double>();
  // readInt is used for "block_size" so that a value outside int's range is rejected; the value is
  // only logged by transfer_operators.
  if (params.contains("block_size")) block_size = readInt(params, "block_size");
}

template <typename V, typename G, typename L>
void SeqLevelTransferSmoothAggregation_T<V, G, L>::transfer_operators(const Matrix& A, Matrix& P, Matrix& R) {
  using W = RealType<V>;
  using Ops = LevelTransferOps_SA<V, G, L>;
  // The working record is made lazily on the first call and reused by later ones; the guard below
  // releases it when the call leaves, including the early return.
  if (!impl) impl = std::make_shared<Impl>();
  ReleaseOnExit<Impl> release{impl};
  Impl& w = *impl;

  // omega = 2 relax / 3, e.g. relax 1.0 gives 0.6667 and relax 1.5 gives 1.0.
  const double omega = (relax + relax) / 3;
  // Block -1 of the level matrix is taken as the whole local matrix; it shares A's storage, so
  // sorting it sorts the caller's matrix.
  w.A_local = A.getLocalMatrix(-1);
  CSRMatrixT<V, int>& Al = w.A_local;
  if (Al.getNnzs() > 0) Al.sortRows();
  // The threshold halves per level: eps_strong 0.08 on level_id 2 gives 0.08 * 0.25 = 0.02.
  const double eps = eps_strong * std::pow(0.5, this->level_id);
  const int n = Al.getRows();
  LOG(INFO) << "size " << n << ", eps_strong " << eps << ", block_size  " << block_size << " relax " << relax
            << ", omega " << omega;
  // The log line above is written even for an empty level; no kernel runs on this path.
  if (Al.getNnzs() == 0) {
    noCoarseUnknowns(A, P, R);
    return;
  }

  const Device dev = Al.getDevice();
  // The diagonal column is zeroed before csr_diag fills it, so a row with no stored diagonal keeps
  // 0.
  w.diag.create(n, 1, dev);
  w.diag.fill(V(0));
  SpBlasOps<V, int>::csr_diag(dev, n, Al.getCols(), Al.getRowPtr(), Al.getColIdx(), Al.getValues(), w.diag.getData(),
                              0, 0);
  // Strength, aggregation, tentative and smoothed prolongation must run in this order: each
  // consumes the previous step's output held in the working record.
  Ops::strength(Al, w.diag, w.strong, static_cast<W>(eps));
  LOG(INFO) << "finish strength: " << Al.getRows() << " " << Al.getCols() << " " << Al.getNnzs();
  Ops::aggregate(w.strong, w.aggr, w.naggr);
  LOG(INFO) << "finish aggregate: " << w.naggr;
  Ops::tentative_prolongation(n, w.naggr, w.aggr, w.P_tent);
  Ops::tentative_smooth(Al, w.naggr, w.P_tent, w.strong, w.P_smooth, static_cast<W>(omega));
  if (w.P_smooth.getNnzs() > 0) w.P_smooth.sortRows();
  // The structural checks of the three matrices run only when the level lies on Device(0, 0).
  if (dev == Device(0, 0)) {
    Al.check(true);
    w.P_tent.check(true);
    w.P_smooth.check(true);
  }
  Matrix p;
  // The single smoothed matrix becomes a distributed matrix on A's communicator; R is then its
  // transpose, and both are built in locals before P and R are overwritten.
  p.createSeq(w.P_smooth, A.getComm());
  Matrix r;
  p.transpose(r);
  P = p;
  R = r;
}

template <typename V, typename G, typename L>
void ParLevelTransferSmoothAggregation_T<V, G, L>::create(const nlohmann::json& params) {
  SeqLevelTransferSmoothAggregation_T<V, G, L>::create(params);
  // The base reads its keys first; "aggr_type" must be a JSON string or the type error is raised.
  if (params.is_object() && params.contains("aggr_type")) aggr_type = params.at("aggr_type").get<std::string>();
}

template <typename V, typename G, typename L>
void ParLevelTransferSmoothAggregation_T<V, G, L>::transfer_operators(const Matrix& A, Matrix& P, Matrix& R) {
  using W = RealType<V>;
  using Ops = LevelTransferOps_SA<V, G, L>;
  Matrix As = A;  // shares A's storage: the caller's A is sorted too
  As.sortRows();
  LOG(INFO) << "Begin get the P for  Interpolator A: " << As.getRows() << "x" << As.getCols();
  if (As.getNnzs() == 0) {
    noCoarseUnknowns(As, P, R);
    return;
  }
  const double omega = (this->relax + this->relax) / 3;
  // D is the diagonal that the strength kernel uses to scale each entry.
  const typename Ops::Vector D = As.getDiag(0);
  typename Ops::Strength S;
  Ops::strength(As, D, S, static_cast<W>(this->eps_strong));
  LOG(INFO) << "finish strength: " << As.getRows() << " " << As.getCols() << " " << As.getNnzs();
  const int comm = S.getComm();
  typename Ops::Ids ids;
  long naggr = 0;
  // Only the exact text "serial" selects the gathered path; any other value, including the default
  // "parallel", aggregates the distributed matrix.
  if (aggr_type != "serial") {
    Ops::aggregate(S, ids, naggr);
  } else {
    LOG(INFO) << "use serial aggregate strategy";
    // The strength matrix is gathered to process 0, aggregated there with the local operation, and
    // the ids are scattered back from process 0 along the communicator.
    const CSRMatrixT<int, int> gathered = S.gather(0);
    MatrixT<int, int> local;
    int count = 0;
    Ops::aggregate(gathered, local, count);
    naggr = count;
    ids.scatter(comm, 0, local);
  }
  LOG(INFO) << "finish aggregate: aggr_type " << aggr_type << ", naggr " << naggr;
  Matrix Pt, Ps;
  // naggr is narrowed from long to int for the tentative prolongation, whose columns are the
  // aggregates.
  Ops::tentative_prolongation(static_cast<int>(As.getRows()), static_cast<int>(naggr), ids, Pt);
  Ops::tentative_smooth(As, static_cast<int>(naggr), Pt, S, Ps, static_cast<W>(omega));
  Ps.sortRows();
  Matrix r;
  Ps.transpose(r);
  P = Ps;
  R = r;
}

// ---- Operations that log ---------------------------------------------------------

template <typename V, typename G, typename L>
void LevelTransferOps_SA<V, G, L>::strength(const Matrix& A, const Vector& D, Strength& S, W eps) {
  // One strength block is prepared per column part; blocks of A without entries stay default-made,
  // so S has the same partitioning and block count as A.
  const int parts = A.getColPartitioner().getNumParts();
  std::vector<LocalStrength> blocks(parts > 0 ? parts : 0);
  for (int b = 0; b < parts; ++b) {
    const LocalMatrix block = A.getLocalMatrix(b);
    // Only the pattern is copied; the values are then overwritten with the 0/1 strength flags.
    if (block.getNnzs() > 0) block.copyStructure(blocks[b]);
  }
  Strength out;
  out.create(A.getRowPartitioner(), A.getColPartitioner(), blocks, A.getDevice(), A.getComm());
  typename Matrix::RawViews A_raw_m;
  typename Strength::RawViews strength_raw_m;
  A.getRawMat(A_raw_m);
  out.getRawMat(strength_raw_m);
  // The raw views of A and S must pair block for block; a mismatch stops the process through glog.
  CHECK(A_raw_m.getSize() == strength_raw_m.getSize());
  const Column d = D.getLocalMatrix(-1);
  const Device dev = A.getDevice();
  // Each block is evaluated with its own row and column offsets so that the kernel can find the
  // diagonal entries of D for its rows and columns.
  for (int b = 0; b < A_raw_m.getSize(); ++b) {
    const auto& a = A_raw_m.getData()[b];
    SpBlasOps<V, int>::csr_strength(dev, a.nrows, a.ncols, a.row_begin, a.col, a.val, d.getData(),
                                    strength_raw_m.getData()[b].val, eps, a.row_offset, a.col_offset);
  }
  S = out;
}

namespace {

// One distributed aggregation over fixed strength views and per-row state, in
// the kernel's three modes (which of its last three arguments are null decides).
template <class Kernels>
struct AggregationSteps {
  using Views = COT_SpMVCSRRawMat<int, int>;
  using Record = AggregateData<int>;
  // The per-row arrays state, owner, counter and undone are device buffers shared by all three
  // modes, so the calls must follow initialise, then sweep and apply in each round.
  Device dev;
  int n, rank, nstrength;
  Views* strength;
  int nsquared;
  Views* squared;
  int *state, *owner, *counter, *undone;

  // Marks rows without strong links removed and the rest undecided; *undone
  // (0 before) becomes the number of undecided rows.
  void initialise() const { run(nullptr, nullptr, nullptr); }
  // Aggregates the undecided own rows; claims on other processes' rows go to
  // records, their number to *count.
  void sweep(Record* records, int* count, int* work) const { run(records, count, work); }
  // Applies the *count claims another process made on own rows.
  void apply(Record* records, int* count) const { run(records, count, nullptr); }

 private:
  // The three modes differ only in which of records, count and work are null; everything else is
  // passed unchanged.
  void run(Record* records, int* count, int* work) const {
    Kernels::par_csr_aggregate(dev, n, rank, nstrength, strength, nsquared, squared, state, owner, counter, undone,
                               records, count, work);
  }
};

}  // namespace

template <typename V, typename G, typename L>
void LevelTransferOps_SA<V, G, L>::aggregate(const Strength& S, Ids& aggr, long& naggr) {
  using Kernels = SpBlasOps<V, int>;
  using Records = MatrixT<AggregateData<int>, int>;
  const int rank = 0;
  const int comm = S.getComm();
  const Device dev = S.getDevice();
  Ids state;
  // state holds one entry per local row under S's row partitioning; owner starts as a copy of it.
  state.create(S.getRowPartitioner(), dev, comm);

  LOG(INFO) << "begin generate S2";
  Strength S2;
  // S2 = S * S links rows that are two strong steps apart, so the sweep can see neighbours of
  // neighbours across processes.
  S.multiply(S, S2);
  LOG(INFO) << "end generate S2";

  CrossData<int> undone(dev, 0), counter(dev, 0), nrecords(dev, 0);
  Ids owner = state.deepCopy();
  IdColumn stateLocal = state.getLocalMatrix(-1);
  IdColumn ownerLocal = owner.getLocalMatrix(-1);
  S2.prepareMatVec(false);
  typename Strength::RawViews dS, dS2;
  S.getRawMat(dS);
  S2.getRawMat(dS2);
  // The record buffer is sized by the entries of the S and S2 blocks whose part differs from rank,
  // the connections through which a claim on another process's row can arise.
  long total = 0;
  for (int b = 0; b < dS.getSize(); ++b) {
    if (dS.getData()[b].part != rank) total += dS.getData()[b].nnz;
  }
  for (int b = 0; b < dS2.getSize(); ++b) {
    if (dS2.getData()[b].part != rank) total += dS2.getData()[b].nnz;
  }
  Records records;
  records.create(static_cast<int>(total), 1, dev);
  const int n = stateLocal.getRows();
  const auto dSd = dS.toDevice(dev);
  const auto dS2d = dS2.toDevice(dev);

  const AggregationSteps<Kernels> steps{dev, n, rank, dS.getSize(), dSd.getData(), dS2.getSize(), dS2d.getData(),
                                        stateLocal.getData(), ownerLocal.getData(), counter.device_data.getData(),
                                        undone.device_data.getData()};
  // After initialise the host copies of counter and undone are read; undone tells whether the
  // first sweep has work to do.
  steps.initialise();
  counter.toHost();
  undone.toHost();
  LOG(INFO) << ">>>>send_data_all myrank " << rank << ", n_undone " << undone.host_data.getData()[0] << ", rows "
            << n;
  const auto noCallback = typename Strength::LocalFn();
  // The exchange copies the state of rows held elsewhere into S2's receive buffers, so the sweep
  // sees its neighbours' current decisions.
  S2.exchangeMatVec(state, noCallback, noCallback, typename Strength::FinishFn(), nullptr);
  S2.getRawMat(dS2);  // the views' x now names the exchanged buffers
  IdColumn work;
  stateLocal.deepCopy(work);

  const int nprocs = comu::commSize(comm);
  // Each round sweeps if rows are undecided, sends each process the claims on its rows, applies
  // the received claims, refreshes the exchanged state and stops once no undecided row is left; a
  // process with nothing undone still takes part in the exchanges.
  for (;;) {
    // The claim count is reset on host and device so that a round without a sweep sends no
    // records.
    nrecords.host_data.getData()[0] = 0;
    nrecords.device_data.fill(0);
    if (undone.host_data.getData()[0] != 0) {
      steps.sweep(records.getData(), nrecords.device_data.getData(), work.getData());
      counter.toHost();
      undone.toHost();
      nrecords.toHost();
      records.resize(nrecords.host_data.getData()[0], 1, records.getDevice());
    }
    std::vector<Records> send(nprocs), recv(nprocs);
    for (int p = 0; p < nprocs; ++p) {
      // The first select call only counts the records bound for process p; the second, with the
      // sized buffer, copies them.
      CrossData<int> selected(dev, 0);
      Kernels::par_csr_aggregate_select(dev, records.getData(), nrecords.device_data.getData(), p,
                                        selected.device_data.getData(), nullptr);
      selected.toHost();
      send[p].create(selected.host_data.getData()[0], 1, dev);
      Kernels::par_csr_aggregate_select(dev, records.getData(), nrecords.device_data.getData(), p,
                                        selected.device_data.getData(), send[p].getData());
      // The send buffers are moved to Device(0, 0) before the exchange.
      send[p] = send[p].toDevice(Device(0, 0));
    }
    comu::sparse_send_recv_stream(comm, send, recv, nullptr);
    for (Records& entry : recv) {
      const Records onDevice = entry.toDevice(dev);
      // The count of received claims is handed to apply through a device value set to the size of
      // the entry.
      CrossData<int> received(dev, static_cast<int>(onDevice.getSize()));
      steps.apply(onDevice.getData(), received.device_data.getData());
    }
    // The state is exchanged again so that the next sweep and the termination test see the claims
    // just applied.
    S2.exchangeMatVec(state, noCallback, noCallback, typename Strength::FinishFn(), nullptr);
    undone.toHost();
    if (undone.host_data.getData()[0] <= 0) break;
  }

  // Renumbering works on Device(0, 0) copies; the final ids are written into aggr on the level's
  // device.
  Ids hostState = state.toDevice(Device(0, 0));
  Ids hostOwner = owner.toDevice(Device(0, 0));
  renumber(hostState, hostOwner, naggr);
  hostState.toDevice(dev, aggr);
}

namespace {

// A node's aggregate as the process that made it and its number there.
struct AggrId {
  int rank;
  int id;
};

// Pairs are ordered by rank first and then by id, as the key order of the numbering map needs.
inline bool operator<(const AggrId& a, const AggrId& b) { return a.rank != b.rank ? a.rank < b.rank : a.id < b.id; }

}  // namespace

template <typename V, typename G, typename L>
void LevelTransferOps_SA<V, G, L>::renumber(Ids& aggr, Ids& owner, long& naggr) {
  IdColumn state = aggr.getLocalMatrix(-1);
  const IdColumn owners = owner.getLocalMatrix(-1);
  const int n = state.getRows();
  const int comm = aggr.getComm();
  const int nprocs = comu::commSize(comm);
  const int rank = comu::commRank(comm);
  int* s = state.getData();
  const int* o = owners.getData();

  // The process that numbers a pair; pairs of nodes in no aggregate go to 0.
  const std::function<int(const AggrId&)> destination = [](const AggrId& id) { return id.rank > 0 ? id.rank : 0; };
  std::vector<std::vector<AggrId>> ids(nprocs);
  std::vector<std::vector<unsigned long>> positions(nprocs);
  // Each row's (owner, state) pair is filed under the process that numbers it, and the row index
  // is kept beside it so that the answer can be written back to the same row.
  for (int i = 0; i < n; ++i) {
    const AggrId id{o[i], s[i]};
    const int dest = destination(id);
    ids[dest].push_back(id);
    positions[dest].push_back(static_cast<unsigned long>(i));
  }

  // The pairs travel as the owner lookup's records (id, rank).
  std::vector<std::vector<comu::DATA>> sent(nprocs), received;
  for (int p = 0; p < nprocs; ++p) {
    for (const AggrId& id : ids[p]) sent[p].push_back(comu::DATA{id.id, id.rank});
  }
  // The pairs are exchanged without waiting for replies; the answers return below in the same
  // per-process order.
  comu::sparse_send_recv(comm, sent, received, false);

  // Numbers the received pairs; the communicator is captured for a transport
  // that gathers the counts of all processes (one process: nothing to gather).
  const std::function<void(int, int, const std::vector<std::vector<comu::DATA>>&, std::vector<std::vector<int>>&)>
      numbering = [comm, &naggr](int procs, int me, const std::vector<std::vector<comu::DATA>>& lists,
                                 std::vector<std::vector<int>>& answers) {
        static_cast<void>(comm);
        answers.assign(lists.size(), {});
        long count = 0;
        std::map<AggrId, long> numbers;
        for (std::size_t p = 0; p < lists.size(); ++p) {
          answers[p].resize(lists[p].size());
          for (std::size_t j = 0; j < lists[p].size(); ++j) {
            const AggrId id{lists[p][j].rank, lists[p][j].id};
            if (id.rank < 0) {
              answers[p][j] = -1;
              continue;
            }
            // A pair seen for the first time gets the next number, a repeated pair the number it
            // already has: pairs (0,3), (0,1), (0,3) become 0, 1, 0 and count becomes 2.
            const auto found = numbers.emplace(id, count);
            if (found.second) ++count;
            answers[p][j] = static_cast<int>(found.first->second);
          }
        }
        // gather_count[me] is the offset added to this process's numbers and gather_count[procs]
        // the total; with one process the offset is 0 and naggr equals count, e.g. 2.
        std::vector<long> gather_count(procs + 1, 0);
        gather_count[me + 1] = count;
        LOG(INFO) << "gather_count is " << comu::vec2str(gather_count) << ", count is " << count;
        for (int k = 1; k <= procs; ++k) gather_count[k] += gather_count[k - 1];
        for (auto& list : answers) {
          for (int& a : list) {
            // Numbers of -1, rows in no aggregate, stay -1 and are not shifted.
            if (a >= 0) a += static_cast<int>(gather_count[me]);
          }
        }
        naggr = gather_count[procs];
      };
  std::vector<std::vector<int>> answers;
  numbering(nprocs, rank, received, answers);

  // A process without rows skips the return exchange and leaves its empty state unchanged.
  if (n > 0) {
    std::vector<std::vector<int>> returned(nprocs);
    // Each returned list is sized to the pairs sent to that process, so the j-th answer belongs to
    // row positions[p][j].
    for (int p = 0; p < nprocs; ++p) returned[p].resize(ids[p].size());
    comu::sparse_send_recv(comm, answers, returned, true);
    for (int p = 0; p < nprocs; ++p) {
      for (std::size_t j = 0; j < returned[p].size(); ++j) s[positions[p][j]] = returned[p][j];
    }
  }
}

// Each type triple instantiates both transfers and the three logging members of the operation
// group.
#define QUARN_INSTANTIATE(Class, V, G, L)                                                    \
  template class SeqLevelTransferSmoothAggregation_T<V, G, L>;                               \
  template class ParLevelTransferSmoothAggregation_T<V, G, L>;                               \
  template void Class<V, G, L>::strength(const Matrix&, const Vector&, Strength&, W);       \
  template void Class<V, G, L>::aggregate(const Strength&, Ids&, long&);                    \
  template void Class<V, G, L>::renumber(Ids&, Ids&, long&);
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, LevelTransferOps_SA)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParLevelTransferT, LevelTransferSmoothAggregation,
                                    ParLevelTransferSmoothAggregation_T, int64_t, int);
// Both names are registered for every value type with global index types int64_t and int.
QUARN_REGISTER_COMPONENT_ALL_VALUES(ParLevelTransferT, LevelTransferSmoothAggregationSeq,
                                    SeqLevelTransferSmoothAggregation_T, int64_t, int);

}  // namespace quarn
