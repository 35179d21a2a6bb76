"""pyamg's AMG as a CG preconditioner on the 3-D 7-point Poisson matrix, for
bench/AmgPeersBench.cpp, which runs this script in a child of its own.

Usage: amg_peers_pyamg.py GRID {sa,rs}
Prints one line: setup_s solve_s iters relres base_MB (relres = |b - A x| / |b|,
recomputed from A, x and b; base_MB the resident memory once A and b are built,
where the peak memory's high-water mark is reset), or exits non-zero with the
reason on stderr.
"""
import sys
import time

import numpy as np
import pyamg


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("sa", "rs"):
        sys.exit("usage: amg_peers_pyamg.py GRID {sa,rs}")
    n = int(sys.argv[1])
    # 6 on the diagonal, -1 for each grid neighbour, as the library's problem.
    A = pyamg.gallery.poisson((n, n, n), format="csr")
    b = np.ones(A.shape[0])
    # The peak memory counts from here, as for the other solvers of the benchmark.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    with open("/proc/self/status") as f:
        base = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")) / 1024.0

    start = time.perf_counter()
    if sys.argv[2] == "sa":
        ml = pyamg.smoothed_aggregation_solver(A)
    else:
        ml = pyamg.ruge_stuben_solver(A)
    setup = time.perf_counter() - start

    residuals = []
    start = time.perf_counter()
    x = ml.solve(b, x0=np.zeros_like(b), tol=1e-8, maxiter=1000, accel="cg", residuals=residuals)
    solve = time.perf_counter() - start

    relres = np.linalg.norm(b - A @ x) / np.linalg.norm(b)
    print(f"{setup:.6f} {solve:.6f} {len(residuals) - 1} {relres:.6e} {base:.3f}")


if __name__ == "__main__":
    main()
