import glob
import os
import pydoc
import re
import shutil
import subprocess
import sys

import pytest

import pyquarn


def test_import_sets_doc_and_cleanup():
    assert pyquarn.__doc__ == "quarn python interface"
    assert hasattr(pyquarn, "_cleanup")


# Imports again after the module was dropped from sys.modules, and reloads it:
# the initialiser must not run again. Each run makes a new "_cleanup" capsule
# (whose destructor empties the device table), so the capsule stays the first
# one; data already on a simulated GPU stays readable once the first module
# object is gone.
SECOND_IMPORT = """
import gc, importlib, sys
import pyquarn as first
cleanup = first._cleanup
x = first.ParMatrix(); x.create(4, 1); x.fill(2.0)
gpu = len(first.getAllDevices()) > 1
if gpu:
    x = x.toDevice(first.Device("cuda:0"))
del sys.modules["pyquarn"]
second = importlib.import_module("pyquarn")
third = importlib.reload(second)
del first
gc.collect()
assert second._cleanup is cleanup and third._cleanup is cleanup
assert [str(d) for d in third.getAllDevices()][1:] == (["cuda:0"] if gpu else [])
assert x.toDevice(third.Device()).numpy().ravel().tolist() == [2.0] * 4
print("ok")
"""


def test_second_import_does_not_set_the_module_up_again():
    out = subprocess.run(
        [sys.executable, "-c", SECOND_IMPORT],
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), QUARN_SIM_GPUS="1"),
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"
    assert "can not get dev info" not in out.stdout


# A QUARN_SIM_GPUS that is not a device count fails the import with its
# message, as often as it is tried, and leaves nothing behind: once the
# variable is mended, the module imports with its simulated GPU.
MALFORMED_GPU_COUNT = """
import os
for attempt in range(2):
    try:
        import pyquarn
    except ImportError as e:
        print(e)
    else:
        print("imported")
os.environ["QUARN_SIM_GPUS"] = "1"
import pyquarn
print([str(d) for d in pyquarn.getAllDevices()])
"""
# The variable is the simulator's: a cuda build reads none.
SIMULATED = int(os.environ.get("QUARN_SIM_GPUS", "0")) > 0 and len(pyquarn.getAllDevices()) > 1


@pytest.mark.skipif(not SIMULATED, reason="needs the sim build with simulated GPUs")
@pytest.mark.parametrize("value", ["abc", "-1", "1e3", "100000"])
def test_malformed_gpu_count_fails_the_import(value):
    out = subprocess.run(
        [sys.executable, "-c", MALFORMED_GPU_COUNT],
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), QUARN_SIM_GPUS=value),
    )
    assert out.returncode == 0, out.stderr
    message = "QUARN_SIM_GPUS must be a device count, got '%s'" % value
    assert out.stdout.splitlines() == [message, message, "['cpu:0', 'cuda:0']"]


@pytest.mark.parametrize(
    "args, text",
    [
        ((), "cpu:0"),
        (("cuda:1",), "cuda:1"),
        (("cuda",), "cuda:0"),
        (("hip",), "hip:0"),
        ((1, 2), "cuda:2"),
        ((0, 3), "cpu:3"),
    ],
)
def test_device_forms(args, text):
    d = pyquarn.Device(*args)
    assert str(d) == text
    assert repr(d) == text


def test_device_has_identity_equality_only():
    a, b = pyquarn.Device(), pyquarn.Device()
    assert a == a
    assert a != b


def test_device_bad_text(capfd):
    with pytest.raises(ValueError, match="stoi"):
        pyquarn.Device("cuda:x")
    with pytest.raises(IndexError, match="stoi"):
        pyquarn.Device("cuda:3000000000")
    d = pyquarn.Device("gpu:1")
    assert str(d) == "cpu:0"
    assert "unrecognized device type: gpu" in capfd.readouterr().out


def test_device_rejects_keywords_and_wide_ints():
    with pytest.raises(TypeError):
        pyquarn.Device(type=1, id=0)
    with pytest.raises(TypeError):
        pyquarn.Device(1, 2**31)


def test_get_all_devices_is_the_host_then_each_gpu():
    # No GPU here: the list is the host, plus the simulated GPUs of a sim build.
    gpus = int(os.environ.get("QUARN_SIM_GPUS", "0"))
    devices = pyquarn.getAllDevices()
    assert [str(d) for d in devices] == ["cpu:0"] + ["cuda:%d" % i for i in range(gpus)]


def other_interpreters():
    """Every installed CPython 3.x other than the running one: those the module
    was built for, then pyenv's and the PATH's."""
    found = []
    build = os.environ.get("PYQUARN_BUILD_DIR")
    listed = os.path.join(build, "interpreters.txt") if build else ""
    if listed and os.path.exists(listed):
        with open(listed) as f:
            found += [line.strip() for line in f if line.strip()]
    found += sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin/python3.*[0-9]")))
    found += [shutil.which("python3.%d" % minor) or "" for minor in range(6, 20)]
    mine = "%d.%d" % sys.version_info[:2]
    others = {}
    for path in found:
        if not path or not os.access(path, os.X_OK):
            continue
        version = subprocess.run([path, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                                 capture_output=True, text=True).stdout.strip()
        if version and version != mine:
            others.setdefault(version, path)
    return others


LOAD_FILE = """
import importlib.util, sys
module_spec = importlib.util.spec_from_file_location("pyquarn", sys.argv[1])
try:
    importlib.util.module_from_spec(module_spec)
except ImportError as e:
    print("ImportError:", e)
else:
    print("loaded")
"""


def test_module_refuses_another_interpreter():
    # The file built for this interpreter, loaded by every other one: never
    # loaded. An interpreter that has every symbol the file needs reaches the
    # version check; one that lacks some (an older one, or one whose C API
    # moved on) stops earlier at the missing symbol. At least one reaches it.
    others = other_interpreters()
    if not others:
        pytest.skip("no other Python interpreter installed")
    mine = "%d.%d" % sys.version_info[:2]
    mismatches = 0
    for version, path in sorted(others.items()):
        out = subprocess.run([path, "-c", LOAD_FILE, pyquarn.__file__], capture_output=True, text=True,
                             env={"PATH": os.environ.get("PATH", "")})
        assert out.stdout.startswith("ImportError:"), (version, out.stdout, out.stderr)
        expected = ("ImportError: Python version mismatch: module was compiled for Python %s, but the "
                    "interpreter version is incompatible: %s" % (mine, version))
        if out.stdout.startswith(expected):
            mismatches += 1
        else:
            assert "undefined symbol" in out.stdout, (version, out.stdout)
    assert mismatches > 0, others


HELP_LINES = [
    "toDevice(self: pyquarn.ParCSRMatrix, arg0: pyquarn.Device) -> pyquarn.ParCSRMatrix",
    "toDevice(self: pyquarn.ParMatrix, arg0: pyquarn.Device) -> pyquarn.ParMatrix",
    "precondition(self: pyquarn.Precond, arg0: pyquarn.ParMatrix) -> pyquarn.ParMatrix",
    "setup(self: pyquarn.Solver, arg0: pyquarn.ParCSRMatrix) -> None",
    "solve(self: pyquarn.Solver, arg0: pyquarn.Precond, arg1: pyquarn.ParCSRMatrix, arg2: pyquarn.ParMatrix) -> dict",
    "__str__(self: pyquarn.Device) -> str",
    "getAllDevices() -> list[pyquarn.Device]",
]


def test_help_names_the_module_classes():
    text = pydoc.render_doc(pyquarn, renderer=pydoc.plaintext)
    for line in HELP_LINES:
        assert line in text
    assert "quarn::" not in text
    assert "self: object" not in text
    # The create functions may give None: their result says so.
    for name, cls in (("createSolver", "Solver"), ("createPrecond", "Precond")):
        for arg in ("str", "dict"):
            assert re.search(r"%s\(arg0: %s\) -> (pyquarn\.%s \| None|(typing\.)?Optional\[pyquarn\.%s\])"
                             % (name, arg, cls, cls), text), (name, arg)
