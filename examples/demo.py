"""Solves a 3-D Poisson system with conjugate gradients preconditioned by
algebraic multigrid, from a Matrix Market file, as a user of pyquarn would.

    python demo.py [--N 40] [--device cpu:0]

Writes the 7-point finite-difference matrix of the unit cube (N points a side,
N^3 unknowns) to a temporary Matrix Market file, loads it, solves A x = 1 and
prints the iterations, the solver's relative residual, the true relative
residual recomputed with NumPy, and the times. Exits non-zero when the solve
did not reach its tolerance.
"""
import argparse
import os
import sys
import tempfile
import time

import numpy as np

# The library logs its progress through glog, which writes INFO lines to the
# terminal when the program does not set glog up; the demo prints its own
# summary instead. Set GLOG_minloglevel=0 to see them.
os.environ.setdefault("GLOG_minloglevel", "1")

import pyquarn  # noqa: E402  (after the logging default)

RTOL = 1e-8

# The solver and its multigrid preconditioner, written out in full so that a
# reader sees every choice: the configuration recommended in the README. It
# names no "coarse_solver": the coarsest level (at most 10 unknowns) is only
# smoothed, which on this matrix takes as many iterations as a direct solve
# there and stays reliable on singular matrices, where "SolverGauss" is not.
SOLVER = {
    "solver_type": "SolverPCG",
    "SolverPCG_params": {"rtol": RTOL, "max_its": 1000},
}
PRECOND = {
    "preconditioner_type": "PrecondAMG",
    "PrecondAMG_params": {
        "pre_smoother": {
            "smoother_type": "SmootherJacobi",
            "SmootherJacobi_params": {"relax": 2.0 / 3.0, "nsweeps": 2},
        },
        "post_smoother": {
            "smoother_type": "SmootherJacobi",
            "SmootherJacobi_params": {"relax": 2.0 / 3.0, "nsweeps": 2},
        },
        "level_transfer": {
            "level_transfer_type": "LevelTransferSmoothAggregationSeq",
            "LevelTransferSmoothAggregationSeq_params": {"eps_strong": 0.03},
        },
    },
}


def poisson_3d(N):
    """The 7-point matrix on N^3 points of the unit cube, h = 1/(N - 1), as
    coordinate arrays (0-based rows, columns, values)."""
    h = 1.0 / (N - 1)
    c = 1.0 / (h * h)
    n = N ** 3
    m = np.arange(n)
    i, j, k = m % N, (m // N) % N, m // (N * N)
    rows, cols, vals = [m], [m], [np.full(n, 6.0 * c)]
    for keep, step in ((i > 0, -1), (i < N - 1, 1), (j > 0, -N), (j < N - 1, N),
                       (k > 0, -N * N), (k < N - 1, N * N)):
        rows.append(m[keep])
        cols.append(m[keep] + step)
        vals.append(np.full(int(keep.sum()), -c))
    return n, np.concatenate(rows), np.concatenate(cols), np.concatenate(vals)


def write_matrix_market(path, n, rows, cols, vals):
    order = np.lexsort((cols, rows))
    entries = zip((rows[order] + 1).tolist(), (cols[order] + 1).tolist(), vals[order].tolist())
    with open(path, "w") as f:
        f.write("%%MatrixMarket matrix coordinate real general\n")
        f.write("%d %d %d\n" % (n, n, len(vals)))
        f.writelines("%d %d %r\n" % e for e in entries)


def true_relres(A, x, b):
    csr = A.numpy()
    xv, bv = x.numpy()[:, 0], b.numpy()[:, 0]
    products = csr["values"] * xv[csr["col_idx"]]
    Ax = np.add.reduceat(products, csr["row_ptr"][:-1]) if len(products) else np.zeros_like(bv)
    return np.linalg.norm(bv - Ax) / np.linalg.norm(bv)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--N", type=int, default=40, help="points per side (N^3 unknowns)")
    parser.add_argument("--device", default="cpu:0", help="one of pyquarn.getAllDevices()")
    args = parser.parse_args(argv)
    if args.N < 2:
        parser.error("--N must be at least 2")
    listed = {str(d): d for d in pyquarn.getAllDevices()}
    if args.device not in listed:
        parser.error("--device %s is not one of %s" % (args.device, ", ".join(listed)))
    device = listed[args.device]

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "poisson3d.mtx")
        t0 = time.perf_counter()
        write_matrix_market(path, *poisson_3d(args.N))
        t1 = time.perf_counter()
        A = pyquarn.ParCSRMatrix()
        A.loadFromFile(path)
        t2 = time.perf_counter()
    A = A.toDevice(device)
    b = pyquarn.ParMatrix()
    b.create(A.getRows(), 1)
    b.fill(1.0)
    b = b.toDevice(device)

    solver = pyquarn.createSolver(SOLVER)
    precond = pyquarn.createPrecond(PRECOND)
    t3 = time.perf_counter()
    precond.setup(A)
    solver.setup(A)
    t4 = time.perf_counter()
    result = solver.solve(precond, A, b)
    t5 = time.perf_counter()

    true = true_relres(A, result["sol"], b)
    print("3-D Poisson, N %d: %d unknowns, %d non-zeros, on %s" % (args.N, A.getRows(), A.getNnzs(), device))
    print("SolverPCG + PrecondAMG: %d iterations, relres %.3e (solver), %.3e (true)"
          % (result["iter"], result["relres"], true))
    print("time: write %.3f s, load %.3f s, set-up %.3f s, solve %.3f s"
          % (t1 - t0, t2 - t1, t4 - t3, t5 - t4))
    return 0 if result["relres"] < RTOL else 1


if __name__ == "__main__":
    sys.exit(main())
