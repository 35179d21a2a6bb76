"""What a solve reports agrees with the x it returns: no convergence claimed
from an estimate that x contradicts, no relres 0 for a residual that is not
zero, and an empty preconditioner list that acts as the identity."""
import math
import os
import sys

import numpy
import pytest

import pyquarn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "examples"))
import demo  # noqa: E402  (the demo's Matrix Market writer)


def load(tmp_path, dense):
    rows, cols = numpy.nonzero(dense)
    path = str(tmp_path / "a.mtx")
    demo.write_matrix_market(path, dense.shape[0], rows, cols, dense[rows, cols])
    A = pyquarn.ParCSRMatrix()
    A.loadFromFile(path)
    return A


def ones(n, value=1.0):
    b = pyquarn.ParMatrix()
    b.create(n, 1)
    b.fill(value)
    return b


def zero_row_grid():
    """The couplings of a 3 x 3 grid with row 4 zeroed: A x = 1 has no
    solution, and no x brings ||1 - A x|| / ||1|| below 1/3."""
    A = 4 * numpy.eye(9) - numpy.eye(9, k=1) - numpy.eye(9, k=-1) - numpy.eye(9, k=3) - numpy.eye(9, k=-3)
    for k in (2, 5):
        A[k, k + 1] = A[k + 1, k] = 0
    A[4, :] = 0
    return A


@pytest.mark.parametrize("solver", ["SolverFLGMRES_R", "SolverPCG", "SolverBiCGSTAB"])
def test_no_solution_is_not_reported_as_converged(tmp_path, solver):
    dense = zero_row_grid()
    A, b = load(tmp_path, dense), ones(9)
    r = pyquarn.createSolver({"solver_type": solver}).solve(A, b)
    truth = numpy.linalg.norm(1 - dense @ r["sol"].numpy()[:, 0]) / 3
    assert truth >= 1 / 3 - 1e-12
    assert r["relres"] >= truth / 10


@pytest.mark.parametrize("algo", ["standard", "qlp"])
def test_minres_with_an_empty_list_and_a_zero_preconditioner(tmp_path, algo):
    A, b = load(tmp_path, numpy.diag([2.0, 2.0])), ones(2)
    empty = pyquarn.createPrecond({"preconditioner_type": "PrecondList", "PrecondList_params": []})
    empty.setup(A)
    assert empty.precondition(b).numpy().tolist() == [[1.0], [1.0]]
    minres = pyquarn.createSolver({"solver_type": "SolverMINRES", "SolverMINRES_params": {"algo": algo}})
    r = minres.solve(empty, A, b)
    assert numpy.allclose(r["sol"].numpy(), 0.5)
    assert r["relres"] < 1e-8
    # relax 0 makes the Jacobi preconditioner return zero: a breakdown before
    # the first step, reported with the residual it leaves.
    zero = pyquarn.createPrecond({"preconditioner_type": "PrecondJacobi", "PrecondJacobi_params": {"relax": 0.0}})
    zero.setup(A)
    r = minres.solve(zero, A, b)
    assert r["iter"] == 0
    assert r["relres"] == pytest.approx(math.sqrt(2))
    assert r["sol"].numpy().tolist() == [[0.0], [0.0]]


@pytest.mark.parametrize("solver", ["SolverJacobi", "SolverJacobiLp", "SolverSOR"])
@pytest.mark.parametrize("value", [float("nan"), float("inf")])
def test_relaxation_stops_on_a_non_finite_right_hand_side(tmp_path, solver, value):
    A = load(tmp_path, numpy.diag([2.0, 2.0]))
    s = pyquarn.createSolver({"solver_type": solver})
    s.setup(A)
    r = s.solve(A, ones(2, value))
    assert r["iter"] == 0
    assert math.isnan(r["relres"])


# ---- What "SolverMINRES" reports and tests, one test per README statement ----


def poisson2d(n, scale=1.0):
    L = 2 * numpy.eye(n) - numpy.eye(n, k=1) - numpy.eye(n, k=-1)
    return scale * (numpy.kron(numpy.eye(n), L) + numpy.kron(L, numpy.eye(n)))


def varying_diagonal(n=30):
    """S L S, L = tridiag(-1, 2, -1): Jacobi is then far from a multiple of
    the identity, so the norms of the statements differ."""
    L = 2 * numpy.eye(n) - numpy.eye(n, k=1) - numpy.eye(n, k=-1)
    S = numpy.diag(numpy.linspace(1, 5, n))
    return S @ L @ S


def minres(tmp_path, dense, algo, rtol, max_its=1000, jacobi=False):
    A, b = load(tmp_path, dense), ones(dense.shape[0])
    s = pyquarn.createSolver(
        {"solver_type": "SolverMINRES", "SolverMINRES_params": {"algo": algo, "rtol": rtol, "max_its": max_its}})
    if jacobi:
        P = pyquarn.createPrecond({"preconditioner_type": "PrecondJacobi"})
        P.setup(A)
        r = s.solve(P, A, b)
        Pm = numpy.diag(1 / numpy.diag(dense))
    else:
        r = s.solve(A, b)
        Pm = numpy.eye(dense.shape[0])
    x = r["sol"].numpy()[:, 0]
    res = 1 - dense @ x
    r0 = numpy.ones(dense.shape[0])
    return r, x, res, r0, Pm


def p_norm(Pm, r):
    return math.sqrt(r @ Pm @ r)


@pytest.mark.parametrize("algo", ["standard", "qlp"])
def test_minres_without_preconditioner_reports_the_absolute_residual(tmp_path, algo):
    dense = poisson2d(20)
    r, x, res, r0, Pm = minres(tmp_path, dense, algo, 1e-8)
    assert r["relres"] == pytest.approx(numpy.linalg.norm(res), rel=1e-6)
    assert r["relres"] > 10 * numpy.linalg.norm(res) / numpy.linalg.norm(r0)  # not divided by ||b|| = 20


@pytest.mark.parametrize("max_its", [3, 8, 20])
def test_minres_standard_with_preconditioner_reports_the_scaled_p_norm(tmp_path, max_its):
    r, x, res, r0, Pm = minres(tmp_path, varying_diagonal(), "standard", 1e-30, max_its, jacobi=True)
    expected = numpy.linalg.norm(Pm @ r0) * p_norm(Pm, res) / p_norm(Pm, r0)
    assert r["relres"] == pytest.approx(expected, rel=1e-8)
    assert r["relres"] != pytest.approx(numpy.linalg.norm(res), rel=0.05)


def test_minres_standard_tests_its_estimate_absolutely(tmp_path):
    r, x, res, r0, Pm = minres(tmp_path, poisson2d(8, 1e10), "standard", 1e-8, jacobi=True)
    assert r["iter"] == 0
    assert r["relres"] == pytest.approx(2e-10)
    assert numpy.all(x == 0) and numpy.linalg.norm(res) == pytest.approx(8)


@pytest.mark.parametrize("max_its", [3, 8, 20])
def test_minres_qlp_with_preconditioner_reports_the_p_norm(tmp_path, max_its):
    r, x, res, r0, Pm = minres(tmp_path, varying_diagonal(), "qlp", 1e-30, max_its, jacobi=True)
    assert r["relres"] == pytest.approx(p_norm(Pm, res), rel=1e-8)


def test_minres_qlp_stops_relative_to_its_norms(tmp_path):
    dense = poisson2d(20)
    r, x, res, r0, Pm = minres(tmp_path, dense, "qlp", 1e-8)
    assert r["relres"] > 1e-8  # not stopped by the absolute test ...
    # ... but by the one relative to ||A|| ||x|| + ||r0||_P, with its running
    # estimate of ||A|| (here 5.2 against ||A||_2 = 8, below the Frobenius norm)
    bound = numpy.linalg.norm(dense, "fro") * numpy.linalg.norm(x) + numpy.linalg.norm(r0)
    assert r["relres"] <= 1e-8 * bound


def test_solver_list_reports_minres_true_relative_residual(tmp_path):
    dense = varying_diagonal()
    A, b = load(tmp_path, dense), ones(dense.shape[0])
    P = pyquarn.createPrecond({"preconditioner_type": "PrecondJacobi"})
    P.setup(A)
    wrapped = pyquarn.createSolver({"solver_type": "SolverList", "SolverList_params": [
        {"solver_type": "SolverMINRES", "SolverMINRES_params": {"max_its": 8}}]})
    wrapped.setup(A)
    r = wrapped.solve(P, A, b)
    x = r["sol"].numpy()[:, 0]
    assert r["iter"] == 0
    assert r["relres"] == pytest.approx(numpy.linalg.norm(1 - dense @ x) / math.sqrt(dense.shape[0]), rel=1e-12)


def test_solver_list_reports_zero_for_an_exact_solution_of_b_zero(tmp_path):
    A = load(tmp_path, poisson2d(4))
    wrapped = pyquarn.createSolver({"solver_type": "SolverList", "SolverList_params": [
        {"solver_type": "SolverMINRES"}]})
    wrapped.setup(A)
    r = wrapped.solve(A, ones(16, 0.0))
    assert numpy.all(r["sol"].numpy() == 0)
    assert r["relres"] == 0.0


def neumann_grid(n):
    """The 5-point matrix of an n x n grid whose diagonal counts the
    neighbours: singular, the constants its null space."""
    lap = 2 * numpy.eye(n) - numpy.eye(n, k=1) - numpy.eye(n, k=-1)
    lap[0, 0] = lap[-1, -1] = 1
    return numpy.kron(lap, numpy.eye(n)) + numpy.kron(numpy.eye(n), lap)


def test_a_list_the_user_runs_ends_as_its_member_would(tmp_path):
    """A one-member list is the user's solve: BiCGSTAB on a singular system
    returns the best x it had, as alone (a list once returned x grown to
    6.6e62 ||b||, relres 5.7e48)."""
    A = load(tmp_path, neumann_grid(32))
    b = pyquarn.ParMatrix()
    b.loadFromFile(os.path.join(HERE, "..", "data", "neumann32-mild-b.mtx"))
    member = {"solver_type": "SolverBiCGSTAB", "SolverBiCGSTAB_params": {"rtol": 1e-10, "max_its": 2000}}
    alone = pyquarn.createSolver(member).solve(A, b)
    wrapped = pyquarn.createSolver({"solver_type": "SolverList", "SolverList_params": [member]})
    wrapped.setup(A)
    listed = wrapped.solve(A, b)
    assert alone["relres"] <= 1e-8
    assert listed["relres"] == pytest.approx(alone["relres"], rel=1e-12)
    assert numpy.array_equal(listed["sol"].numpy(), alone["sol"].numpy())
