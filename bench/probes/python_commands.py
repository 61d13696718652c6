"""Times start-second-marks commands through the qbxapi package on one open crate, as a Python
script that drives a crate in a loop would call it: the loop's own time per command, the import and
the open left out. The server comes from QBXAPI_SERVER, as for the C library.

Usage: python_commands.py SERIAL MODE COUNT
Prints: per_command_ns=<mean over COUNT commands>
"""
import sys
import time

import qbxapi


def main():
    serial, mode, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with qbxapi.open_crate(serial) as crate:
        crate.start_second_marks(mode)  # the first call binds what ctypes binds lazily
        start = time.perf_counter_ns()
        for _ in range(count):
            crate.start_second_marks(mode)
        elapsed = time.perf_counter_ns() - start
    print(f"per_command_ns={elapsed / count:.0f}")


if __name__ == "__main__":
    main()
