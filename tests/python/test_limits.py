"""Input the module refuses with an exception instead of ending the process: sizes the
host cannot hold, configurations nested too deep, negative shapes, and error texts
quoting bytes that are not UTF-8."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

import pyquarn

# A child that limits its address space to what it uses plus 512 MiB, then runs
# each reproducer and reports its exception and what its target holds after it.
MEMORY_CHILD = textwrap.dedent(
    r"""
    import json, resource, sys
    import pyquarn

    def pages():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[0]) * resource.getpagesize()

    tmp = sys.argv[1]
    n = 20000
    with open(tmp + "/lap.mtx", "w") as f:  # tridiag(-1, 2, -1), n rows
        f.write("%%%%MatrixMarket matrix coordinate real general\n%d %d %d\n" % (n, n, 3 * n - 2))
        for i in range(1, n + 1):
            for j in (i - 1, i, i + 1):
                if 1 <= j <= n:
                    f.write("%d %d %s\n" % (i, j, "2" if i == j else "-1"))
    with open(tmp + "/huge.mtx", "w") as f:
        f.write("%%MatrixMarket matrix coordinate real general\n200000000 200000000 1\n1 1 1\n")
    with open(tmp + "/small.mtx", "w") as f:
        f.write("%%MatrixMarket matrix coordinate real general\n2 2 1\n1 1 4\n")
    A = pyquarn.ParCSRMatrix(); A.loadFromFile(tmp + "/lap.mtx")
    b = pyquarn.ParMatrix(); b.create(n, 1); b.fill(1.0)
    limit = pages() + (512 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    def outcome(call, target):
        try:
            call()
            error = None
        except Exception as e:
            error = type(e).__name__
        return [error, target()]

    x = pyquarn.ParMatrix(); x.create(3, 2); x.fill(1.5)
    m = pyquarn.ParCSRMatrix(); m.loadFromFile(tmp + "/small.mtx")
    gauss = pyquarn.createSolver({"solver_type": "SolverGauss"})
    amg = pyquarn.createPrecond({"preconditioner_type": "PrecondAMG", "PrecondAMG_params": {
        "max_levels": 1, "coarse_solver": {"solver_type": "SolverGauss"}}})
    amg.setup(A)
    pcg = pyquarn.createSolver({"solver_type": "SolverPCG", "SolverPCG_params": {"max_its": 2}})
    report = {
        "create": outcome(lambda: x.create(46340, 46340), lambda: [x.getRows(), x.getCols(), x.numpy().tolist()]),
        "file": outcome(lambda: m.loadFromFile(tmp + "/huge.mtx"), lambda: [m.getRows(), m.getNnzs()]),
        "gauss": outcome(lambda: gauss.solve(A, b), lambda: [A.getNnzs(), b.numpy().sum()]),
        "amg coarse": outcome(lambda: pcg.solve(amg, A, b), lambda: [A.getNnzs(), b.numpy().sum()]),
    }
    print(json.dumps(report))
    """
)


def test_allocations_the_host_cannot_hold_raise_memory_error(tmp_path):
    out = subprocess.run(
        [sys.executable, "-c", MEMORY_CHILD, str(tmp_path)],
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        timeout=300,
    )
    assert out.returncode == 0, out.stderr[-3000:]
    report = json.loads(out.stdout.strip().splitlines()[-1])
    n = 20000
    assert report == {
        "create": ["MemoryError", [3, 2, [[1.5, 1.5]] * 3]],
        "file": ["MemoryError", [2, 1]],
        "gauss": ["MemoryError", [3 * n - 2, float(n)]],
        "amg coarse": ["MemoryError", [3 * n - 2, float(n)]],
    }


def nested_lists(levels):
    inner = 1
    for _ in range(levels):
        inner = [inner]
    return inner


def pcg_with(params):
    return {"solver_type": "SolverPCG", "SolverPCG_params": {"extra": params}}


DEEP = 70000


@pytest.mark.parametrize(
    "config",
    [
        pytest.param(pcg_with(nested_lists(62)), id="dict at the bound"),
        pytest.param(json.dumps(pcg_with(nested_lists(62))), id="text at the bound"),
    ],
)
def test_configurations_at_the_depth_bound_are_taken(config):
    assert isinstance(pyquarn.createSolver(config), pyquarn.Solver)


def self_containing():
    members = []
    members.append(members)
    return {"solver_type": "SolverPCG", "SolverPCG_params": {"extra": members}}


def tuples(levels):
    inner = ()
    for _ in range(levels):
        inner = (inner,)
    return pcg_with(inner)


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: pcg_with(nested_lists(63)), id="dict one beyond"),
        pytest.param(lambda: tuples(63), id="tuples one beyond"),
        pytest.param(lambda: pcg_with(nested_lists(DEEP)), id="dict 70000 deep"),
        pytest.param(self_containing, id="dict containing itself"),
        pytest.param(lambda: "[" * DEEP + "]" * DEEP, id="text 70000 deep"),
        pytest.param(
            lambda: '{"solver_type": "SolverPCG", "SolverPCG_params": ' + '{"a": ' * DEEP + "1" + "}" * DEEP + "}",
            id="text of objects 70000 deep"),
    ],
)
def test_configurations_deeper_than_the_bound_are_refused(make):
    config = make()
    for create in (pyquarn.createSolver, pyquarn.createPrecond):
        with pytest.raises(ValueError, match="^configuration nested deeper than 64 levels$"):
            create(config)


@pytest.mark.parametrize("rows, cols", [(-1, 3), (3, -1), (-5, -2)])
@pytest.mark.parametrize("method", ["create", "resize"])
def test_negative_shapes_are_refused_and_the_matrix_kept(method, rows, cols):
    x = pyquarn.ParMatrix()
    x.create(2, 2)
    x.fill(3.0)
    with pytest.raises(ValueError, match="negative shape %d x %d" % (rows, cols)):
        getattr(x, method)(rows, cols)
    assert x.numpy().tolist() == [[3.0, 3.0], [3.0, 3.0]]


def test_error_text_with_bytes_that_are_not_utf8_survives(tmp_path):
    # A malformed file at a path holding a byte that is not UTF-8: the reader's
    # message names the path, and Python gets it with the byte replaced.
    path = os.path.join(os.fsencode(str(tmp_path)), b"bad\xff.mtx")
    with open(path, "wb") as f:
        f.write(b"%%MatrixMarket matrix coordinate real general\n2 2 1\n1 x 4\n")
    A = pyquarn.ParCSRMatrix()
    with pytest.raises((ValueError, RuntimeError)) as caught:
        A.loadFromFile(path)
    assert not isinstance(caught.value, UnicodeError)
    assert "bad\ufffd.mtx" in str(caught.value)
    assert A.getRows() == 0
    # A key of the configuration that is not UTF-8: the JSON reader's message
    # quotes it.
    with pytest.raises(RuntimeError, match="json.exception") as caught:
        pyquarn.createSolver(b'{"solver_type": "SolverPCG", "\xff": 1}')
    assert "\ufffd" in str(caught.value)
