"""pyamg's AMG as a CG preconditioner, for the multigrid benchmarks
(bench/AmgPeersBench.cpp, bench/AmgProblemSetBench.cpp), which run this script
in a child of their own.

Usage: amg_peers_pyamg.py PROBLEM {sa,rs} [--rhs B.mtx] [--repeat SECONDS] [--min-runs N]
  PROBLEM   a grid size N: the 3-D 7-point Poisson matrix on N^3 points (b = 1);
            or a Matrix Market coordinate file (b from --rhs, else 1);
  --repeat  runs set-up and solve again while all runs so far took less than
            SECONDS (at most 10 runs) and reports the fastest run: for small
            problems whose single run is at the clock's noise. Default 0: one run;
  --min-runs  runs at least N times (default 1), keeping the fastest.
Prints one line: setup_s solve_s iters relres base_MB (relres = |b - A x| / |b|,
recomputed from A, x and b; base_MB the resident memory once A and b are built,
where the peak memory's high-water mark is reset), or exits non-zero with the
reason on stderr.
"""
import argparse
import time
import warnings

import numpy as np
import pyamg
import scipy.io
import scipy.sparse as sp


def read(path):
    with warnings.catch_warnings():  # SciPy's notice on the sparse type it returns
        warnings.simplefilter("ignore", DeprecationWarning)
        return scipy.io.mmread(path)


def problem(source, rhs):
    if source.isdigit():
        n = int(source)
        # 6 on the diagonal, -1 for each grid neighbour, as the library's problem.
        A = pyamg.gallery.poisson((n, n, n), format="csr")
    else:
        A = sp.csr_matrix(read(source), dtype=np.float64)
    b = np.asarray(read(rhs), dtype=np.float64).ravel() if rhs else np.ones(A.shape[0])
    if b.shape[0] != A.shape[0]:
        raise SystemExit(f"{rhs}: {b.shape[0]} rows, the matrix has {A.shape[0]}")
    return A, b


def run(A, b, method):
    """(setup_s, solve_s, iters, x) of one set-up and solve."""
    start = time.perf_counter()
    if method == "sa":
        ml = pyamg.smoothed_aggregation_solver(A)
    else:
        ml = pyamg.ruge_stuben_solver(A)
    setup = time.perf_counter() - start

    residuals = []
    start = time.perf_counter()
    x = ml.solve(b, x0=np.zeros_like(b), tol=1e-8, maxiter=1000, accel="cg", residuals=residuals)
    solve = time.perf_counter() - start
    return setup, solve, len(residuals) - 1, x


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("problem")
    parser.add_argument("method", choices=("sa", "rs"))
    parser.add_argument("--rhs")
    parser.add_argument("--repeat", type=float, default=0.0)
    parser.add_argument("--min-runs", type=int, default=1)
    args = parser.parse_args()
    A, b = problem(args.problem, args.rhs)
    # The peak memory counts from here, as for the other solvers of the benchmark.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    with open("/proc/self/status") as f:
        base = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")) / 1024.0

    best = run(A, b, args.method)
    spent = best[0] + best[1]
    runs = 1
    while (runs < args.min_runs or spent < args.repeat) and runs < 10:
        again = run(A, b, args.method)
        spent += again[0] + again[1]
        runs += 1
        if again[0] + again[1] < best[0] + best[1]:
            best = again
    setup, solve, iters, x = best
    relres = np.linalg.norm(b - A @ x) / np.linalg.norm(b)
    print(f"{setup:.6f} {solve:.6f} {iters} {relres:.6e} {base:.3f}")


if __name__ == "__main__":
    main()
