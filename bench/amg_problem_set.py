"""The problem set of bench/AmgProblemSetBench.cpp, written at bench time as
Matrix Market coordinate files (general, 17 significant digits, duplicates
summed, explicit zeros dropped) into a directory the benchmark owns.

Usage: amg_problem_set.py DIR [NAME...]
Writes DIR/NAME.mtx (A) and DIR/NAME.b.mtx (b, an array file) and prints one
line per problem, tab-separated:
  name  A_path  b_path  rows  nnz  spd  rho  description
b is 1 except on a singular matrix, where it is A x for a fixed random x (a
consistent system). spd is 1 when the matrix is symmetric positive definite:
by construction for the generated problems (Dirichlet boundaries), from its
eigenvalues for the loaded examples. rho is the largest eigenvalue of D^-1 A
(D = diag A): a damped Jacobi smoother converges on its own only when its
weight stays below 2 / rho. Exits non-zero with the reason on stderr.
"""
import os
import sys

import numpy as np
import pyamg
from pyamg.gallery import fem
import scipy.io
import scipy.spatial
import scipy.sparse as sp
import scipy.sparse.linalg as sla


def laplacian_1d(n):
    return sp.diags([-np.ones(n - 1), 2 * np.ones(n), -np.ones(n - 1)], [-1, 0, 1], format="csr")


def anisotropic(eps, n=150):
    """kron(I, L1) + eps * kron(L1, I): weak coupling in one grid direction."""
    L1 = laplacian_1d(n)
    eye = sp.identity(n, format="csr")
    return sp.kron(eye, L1) + eps * sp.kron(L1, eye)


def rotated_anisotropic(n=150):
    stencil = pyamg.gallery.diffusion_stencil_2d(epsilon=0.001, theta=np.pi / 6, type="FE")
    return pyamg.gallery.stencil_grid(stencil, (n, n), format="csr")


def stencil_laplacian(dim, n):
    """The Laplacian of the Q1 (bilinear, trilinear) element up to scale: every
    neighbour of the 3^dim box -1, the diagonal their count (8 in 2-D, 26 in 3-D)."""
    stencil = -np.ones((3,) * dim)
    stencil[(1,) * dim] = 3**dim - 1
    return pyamg.gallery.stencil_grid(stencil, (n,) * dim, format="csr")


def quadratic_triangle_laplacian(n=100, jitter=0.3, seed=0):
    """The P2 finite-element Laplacian (pyamg's gallery.fem) on the Delaunay
    triangles of an (n+1)^2 grid of the unit square whose interior points are
    moved at random by up to jitter * h per coordinate, with Dirichlet
    boundaries. Vertex and edge-midpoint unknowns couple, some of them with
    positive weights: rows of 4 to 25 entries, 11 on average."""
    h = 1.0 / n
    grid = np.linspace(0, 1, n + 1)
    points = np.stack(np.meshgrid(grid, grid, indexing="ij"), -1).reshape(-1, 2)
    interior = np.all((points > h / 2) & (points < 1 - h / 2), axis=1)
    rng = np.random.default_rng(seed)
    points[interior] += rng.uniform(-jitter * h, jitter * h, (interior.sum(), 2))
    triangles = scipy.spatial.Delaunay(points).simplices
    u = points[triangles[:, 1]] - points[triangles[:, 0]]
    v = points[triangles[:, 2]] - points[triangles[:, 0]]
    clockwise = u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0] < 0
    triangles[clockwise] = triangles[clockwise][:, [0, 2, 1]]  # the gallery takes counter-clockwise ones
    mesh = fem.Mesh(points, triangles, degree=2)
    A = sp.csr_matrix(fem.gradgradform(mesh, degree=2)[0])
    nodes = mesh.V2  # vertices, then edge midpoints
    free = np.flatnonzero(np.all((nodes > h / 4) & (nodes < 1 - h / 4), axis=1))
    return A[free][:, free]


def example(name):
    return pyamg.gallery.load_example(name)["A"]


# name -> (builder, SPD by construction (None: test the eigenvalues), description);
# the order is the table's.
PROBLEMS = {
    "poisson2d": (lambda: pyamg.gallery.poisson((250, 250)), True, "2-D Poisson, 5-point, 250^2"),
    "poisson3d": (lambda: pyamg.gallery.poisson((40, 40, 40)), True, "3-D Poisson, 7-point, 40^3"),
    "hex27": (lambda: stencil_laplacian(3, 30), True, "27-point Laplacian (trilinear hexahedra: 26, -1), 30^3"),
    "quad9": (lambda: stencil_laplacian(2, 250), True, "9-point Laplacian (bilinear quadrilaterals: 8, -1), 250^2"),
    "p2_delaunay": (quadratic_triangle_laplacian, True,
                    "P2 triangle Laplacian, Delaunay mesh of a jittered 101^2 grid, Dirichlet"),
    "aniso1": (lambda: anisotropic(1.0), True, "kron(I,L1) + 1*kron(L1,I), 150^2"),
    "aniso0.1": (lambda: anisotropic(0.1), True, "kron(I,L1) + 0.1*kron(L1,I), 150^2"),
    "aniso0.01": (lambda: anisotropic(0.01), True, "kron(I,L1) + 0.01*kron(L1,I), 150^2"),
    "aniso0.001": (lambda: anisotropic(0.001), True, "kron(I,L1) + 0.001*kron(L1,I), 150^2"),
    "rotated": (rotated_anisotropic, True, "rotated anisotropic diffusion, eps 0.001, theta pi/6, FE, 150^2"),
    "unit_square": (lambda: example("unit_square"), None, "pyamg example 'unit_square'"),
    "dg_diffusion": (lambda: example("local_disc_galerkin_diffusion"), None,
                     "pyamg example 'local_disc_galerkin_diffusion'"),
    "airfoil": (lambda: example("airfoil"), None, "pyamg example 'airfoil'"),
    "elasticity2d": (lambda: pyamg.gallery.linear_elasticity((100, 100))[0], True,
                     "2-D linear elasticity, pyamg gallery, 100^2 (2 unknowns per node)"),
}


def jacobi_rho(A):
    """The largest eigenvalue of D^-1 A, through the similar D^-1/2 A D^-1/2."""
    d = A.diagonal()
    if np.any(d <= 0):
        return float("nan")
    scale = sp.diags(1.0 / np.sqrt(d))
    S = scale @ A @ scale
    return float(sla.eigsh((S + S.T) / 2, k=1, which="LA", tol=1e-4, return_eigenvectors=False)[0])


def is_spd(A):
    """Symmetric to rounding with a positive smallest eigenvalue (dense: small matrices only)."""
    if abs(A - A.T).max() > 1e-10 * abs(A).max():
        return False
    w = np.linalg.eigvalsh(A.toarray())
    return bool(w[0] > 1e-10 * w[-1])


def right_hand_side(A):
    """1, or on a singular matrix (A 1 = 0 for a pure Neumann problem) A x for a fixed x."""
    ones = np.ones(A.shape[0])
    if np.linalg.norm(A @ ones) > 1e-10 * np.linalg.norm(A.data):
        return ones
    return A @ np.random.default_rng(0).standard_normal(A.shape[0])


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: amg_problem_set.py DIR [NAME...]")
    out = sys.argv[1]
    names = sys.argv[2:] or list(PROBLEMS)
    unknown = [n for n in names if n not in PROBLEMS]
    if unknown:
        sys.exit("unknown problem(s): " + ", ".join(unknown) + "; known: " + ", ".join(PROBLEMS))
    os.makedirs(out, exist_ok=True)
    for name in names:
        build, spd, description = PROBLEMS[name]
        A = sp.csr_matrix(build(), dtype=np.float64)
        A.sum_duplicates()
        A.eliminate_zeros()
        A.sort_indices()
        if spd is None:
            spd = is_spd(A)
        b = right_hand_side(A)
        path_a = os.path.join(out, name + ".mtx")
        path_b = os.path.join(out, name + ".b.mtx")
        scipy.io.mmwrite(path_a, A, symmetry="general", precision=17)
        scipy.io.mmwrite(path_b, b.reshape(-1, 1), precision=17)
        print(f"{name}\t{path_a}\t{path_b}\t{A.shape[0]}\t{A.nnz}\t{int(spd)}\t{jacobi_rho(A):.6g}\t{description}",
              flush=True)


if __name__ == "__main__":
    main()
