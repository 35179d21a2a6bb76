"""The main job of the demo: what the library can do end to end today.

Lists the devices the library can run on.
"""
import time

import pyquarn


def main():
    start = time.perf_counter()
    devices = pyquarn.getAllDevices()
    elapsed = time.perf_counter() - start
    print("pyquarn:", pyquarn.__doc__)
    print("devices:", ", ".join(str(d) for d in devices))
    print("time: %.6f s" % elapsed)


if __name__ == "__main__":
    main()
