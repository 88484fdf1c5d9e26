#!/usr/bin/env python3
"""until_marker.py MARKER COMMAND...: runs COMMAND and prints the seconds from
its start until the file MARKER exists (an installer started by COMMAND may
outlive it). Fails when COMMAND fails or the marker does not come in 300 s."""
import os
import subprocess
import sys
import time

marker, command = sys.argv[1], sys.argv[2:]
start = time.monotonic()
process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while not os.path.exists(marker):
    if process.poll() not in (None, 0) or time.monotonic() - start > 300:
        sys.exit(f"no marker: {' '.join(command)} ended with {process.returncode}")
    time.sleep(0.001)
elapsed = time.monotonic() - start
if process.wait() != 0:
    sys.exit(f"{' '.join(command)} failed")
print(f"{elapsed:.3f}")
