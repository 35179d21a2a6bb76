import os
import sys

# The module is found in the build directory that the test runner names.
_build = os.environ.get("PYQUARN_BUILD_DIR")
if _build:
    sys.path.insert(0, _build)
