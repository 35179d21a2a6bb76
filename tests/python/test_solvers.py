import math
import os
import re
import subprocess
import sys

import numpy
import pytest

import pyquarn

GPUS = int(os.environ.get("QUARN_SIM_GPUS", "0"))
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "examples"))
import demo  # noqa: E402  (the demo's own writer and residual)

AMG = dict(demo.PRECOND)


def poisson_system(tmp_path, N=8, device=None):
    path = str(tmp_path / "poisson.mtx")
    demo.write_matrix_market(path, *demo.poisson_3d(N))
    A = pyquarn.ParCSRMatrix()
    A.loadFromFile(path)
    b = pyquarn.ParMatrix()
    b.create(A.getRows(), 1)
    b.fill(1.0)
    if device is not None:
        A, b = A.toDevice(device), b.toDevice(device)
    return A, b


def test_module_lists():
    assert pyquarn.getSolverList() == [
        "SolverAMG", "SolverBiCGSTAB", "SolverFLGMRES_R", "SolverGauss", "SolverJacobi", "SolverJacobiLp",
        "SolverList", "SolverMINRES", "SolverPCG", "SolverPreOnly", "SolverSOR"]
    assert pyquarn.getPreconditionerList() == [
        "PrecondAMG", "PrecondIdentity", "PrecondJacobi", "PrecondJacobiLp", "PrecondList", "PrecondSOR"]
    assert pyquarn.getSmootherList() == ["SmootherJacobi", "SmootherJacobiLp", "SmootherList", "SmootherSOR"]
    assert pyquarn.getLevelTransferList() == [
        "LevelTransferRugeStubenAMGCL", "LevelTransferRugeStubenSeq", "LevelTransferSmoothAggregation",
        "LevelTransferSmoothAggregationAMGCL", "LevelTransferSmoothAggregationSeq"]
    assert pyquarn.getSolverList() is not pyquarn.getSolverList()


@pytest.mark.parametrize(
    "create, config, outcome",
    [
        (pyquarn.createSolver, {"solver_type": "SolverPCG"}, pyquarn.Solver),
        (pyquarn.createSolver, '{"solver_type": "SolverPCG"} and more words', pyquarn.Solver),
        (pyquarn.createSolver, {"solver_type": "NoSuchSolver"}, None),
        (pyquarn.createSolver, '{"solver_type": "NoSuchSolver"}', None),
        (pyquarn.createPrecond, {"preconditioner_type": "PrecondAMG"}, pyquarn.Precond),
        (pyquarn.createPrecond, "not json", RuntimeError),
        (pyquarn.createPrecond, 3, TypeError),
        (pyquarn.createPrecond, "[1, 2]", ValueError),
        (pyquarn.createPrecond, {"solver_type": "SolverPCG"}, ValueError),
        (pyquarn.createSolver, {"solver_type": 7}, RuntimeError),
    ],
)
def test_creation(create, config, outcome):
    if isinstance(outcome, type) and issubclass(outcome, Exception):
        with pytest.raises(outcome):
            create(config)
    elif outcome is None:
        assert create(config) is None
    else:
        assert type(create(config)) is outcome


def test_identity_precondition_returns_a_new_object():
    P = pyquarn.createPrecond({"preconditioner_type": "PrecondIdentity"})
    x = pyquarn.ParMatrix()
    x.create(3, 1)
    x.fill(2.0)
    y = P.precondition(x)
    assert type(y) is pyquarn.ParMatrix and y.numpy().tolist() == [[2.0]] * 3
    y.fill(5.0)
    assert x.numpy().tolist() == [[2.0]] * 3
    with pytest.raises(TypeError):
        P.setup(x)


def test_solve_results(tmp_path):
    A, b = poisson_system(tmp_path, N=5)
    S = pyquarn.createSolver({"solver_type": "SolverPCG", "SolverPCG_params": {"rtol": 1e-10}})
    P = pyquarn.createPrecond({"preconditioner_type": "PrecondJacobi"})
    S.setup(A)
    P.setup(A)
    first = S.solve(P, A, b)
    assert list(first) == ["sol", "iter", "relres"]
    assert [type(first[k]) for k in first] == [pyquarn.ParMatrix, int, float]
    assert first["sol"].numpy().shape == (125, 1)
    assert first["relres"] < 1e-10 and demo.true_relres(A, first["sol"], b) < 1e-9
    second = S.solve(P, A, b)
    second["sol"].fill(0.0)
    assert demo.true_relres(A, first["sol"], b) < 1e-9  # independent solutions
    assert (b.numpy() == 1.0).all()
    own = S.solve(A, b)  # the solver's own (identity) preconditioner, from a zero guess
    assert own["relres"] < 1e-10
    pre_only = pyquarn.createSolver({"solver_type": "SolverPreOnly"}).solve(A, b)
    assert pre_only["iter"] == 0 and math.isnan(pre_only["relres"])  # measures nothing


@pytest.mark.parametrize("solver", ["SolverPCG", "SolverAMG"])
def test_poisson_with_multigrid(tmp_path, solver):
    A, b = poisson_system(tmp_path, N=8)
    if solver == "SolverAMG":
        S = pyquarn.createSolver({"solver_type": "SolverAMG", "SolverAMG_params": AMG["PrecondAMG_params"]})
        S.setup(A)
        result = S.solve(A, b)
    else:
        S = pyquarn.createSolver(demo.SOLVER)
        P = pyquarn.createPrecond(AMG)
        P.setup(A)
        result = S.solve(P, A, b)
    assert result["relres"] < 1e-8
    assert demo.true_relres(A, result["sol"], b) == pytest.approx(result["relres"], rel=1e-3, abs=1e-9)


def _amg_on(tmp_path):
    A, _ = poisson_system(tmp_path, N=4)
    P = pyquarn.createPrecond(AMG)
    P.setup(A)
    return P


@pytest.mark.parametrize(
    "case, error",
    [
        ("b too long", ValueError),
        ("b of two columns", ValueError),
        ("AMG precondition of two columns", ValueError),
        ("A not square", ValueError),
        ("b on a GPU", ValueError),
        ("AMG set up on another matrix", ValueError),
        ("Jacobi set up on another matrix", ValueError),
        ("AMG precondition before setup", RuntimeError),
        ("P is None", RuntimeError),
        ("AMG without pre_smoother", ValueError),
    ],
)
def test_solve_refusals(tmp_path, case, error):
    if case == "b on a GPU" and GPUS == 0:
        pytest.skip("no (simulated) GPU in this run")
    A, b = poisson_system(tmp_path, N=5)
    S = pyquarn.createSolver({"solver_type": "SolverPCG"})
    P = pyquarn.createPrecond({"preconditioner_type": "PrecondIdentity"})
    before = b.numpy().copy()
    with pytest.raises(error):
        if case == "b too long":
            longer = pyquarn.ParMatrix()
            longer.create(A.getRows() + 1, 1)
            longer.fill(1.0)
            S.solve(P, A, longer)
        elif case == "b of two columns":
            wide = pyquarn.ParMatrix()
            wide.create(A.getRows(), 2)
            wide.fill(1.0)
            S.solve(P, A, wide)
        elif case == "AMG precondition of two columns":
            amg = pyquarn.createPrecond(AMG)
            amg.setup(A)
            wide = pyquarn.ParMatrix()
            wide.create(A.getRows(), 2)
            amg.precondition(wide)
        elif case == "A not square":
            path = tmp_path / "rect.mtx"
            path.write_text("%%MatrixMarket matrix coordinate real general\n3 2 1\n1 1 1\n")
            R = pyquarn.ParCSRMatrix()
            R.loadFromFile(str(path))
            short = pyquarn.ParMatrix()
            short.create(3, 1)
            S.solve(P, R, short)
        elif case == "b on a GPU":
            S.solve(P, A, b.toDevice(pyquarn.Device(1, 0)))
        elif case == "AMG set up on another matrix":
            S.solve(_amg_on(tmp_path), A, b)
        elif case == "Jacobi set up on another matrix":
            J = pyquarn.createPrecond({"preconditioner_type": "PrecondJacobi"})
            J.setup(poisson_system(tmp_path, N=4)[0])
            S.solve(J, A, b)
        elif case == "AMG precondition before setup":
            pyquarn.createPrecond(AMG).precondition(b)
        elif case == "P is None":
            S.solve(None, A, b)
        elif case == "AMG without pre_smoother":
            params = dict(AMG["PrecondAMG_params"])
            del params["pre_smoother"]
            pyquarn.createPrecond({"preconditioner_type": "PrecondAMG", "PrecondAMG_params": params}).setup(A)
    assert (b.numpy() == before).all()


@pytest.mark.skipif(GPUS == 0, reason="no (simulated) GPU in this run")
def test_gpu_solve_matches_host(tmp_path):
    counts = []
    for device in (pyquarn.Device(), pyquarn.Device(1, 0)):
        A, b = poisson_system(tmp_path, N=6, device=device)
        S = pyquarn.createSolver(demo.SOLVER)
        P = pyquarn.createPrecond(AMG)
        P.setup(A)
        result = S.solve(P, A, b)
        assert result["relres"] < 1e-8
        counts.append(result["iter"])
    assert counts[0] == counts[1]


def module_env():
    """The environment of a child that imports the module under test."""
    env = dict(os.environ)
    build = os.environ.get("PYQUARN_BUILD_DIR")
    if build:
        env["PYTHONPATH"] = os.pathsep.join(p for p in (build, env.get("PYTHONPATH")) if p)
    return env


def test_demo_runs(tmp_path):
    out = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "demo.py"), "--N", "8"],
                         capture_output=True, text=True, env=module_env(), timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr
    for text in ("512 unknowns", "iterations", "relres", "set-up", "solve"):
        assert text in out.stdout


def readme_blocks(language):
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        return re.findall(r"^```%s\n(.*?)^```" % language, f.read(), re.S | re.M)


def test_readme_script_runs_as_written(tmp_path):
    # The README's one Python block, run from the repository root as a reader would.
    (script,) = readme_blocks("python")
    path = tmp_path / "readme_script.py"
    path.write_text(script)
    out = subprocess.run([sys.executable, str(path)], cwd=ROOT, capture_output=True, text=True, env=module_env(),
                         timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr
    result = re.search(r"^8000 unknowns: \d+ iterations, relres (\S+), x\[0\] = ", out.stdout, re.M)
    assert result and float(result.group(1)) < 1e-8, out.stdout


def test_readme_cpp_block_is_part_of_the_example():
    (block,) = readme_blocks("cpp")
    with open(os.path.join(ROOT, "examples", "solve.cpp"), encoding="utf-8") as f:
        assert block in f.read()
