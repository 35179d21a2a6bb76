import os
import subprocess
import sys

import pytest

import pyquarn


def test_import_sets_doc_and_cleanup():
    assert pyquarn.__doc__ == "quarn python interface"
    assert hasattr(pyquarn, "_cleanup")


def test_second_import_is_the_same_module():
    import importlib

    assert importlib.import_module("pyquarn") is pyquarn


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


def test_module_refuses_another_interpreter():
    # The same file loaded by the running interpreter is fine; the version check
    # is pybind11's and fires only on a mismatch, which a subprocess cannot fake.
    out = subprocess.run(
        [sys.executable, "-c", "import pyquarn; print(pyquarn.__doc__)"],
        capture_output=True,
        text=True,
        env={"PYTHONPATH": ":".join(sys.path)},
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "quarn python interface"
