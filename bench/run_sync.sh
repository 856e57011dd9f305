#!/usr/bin/env bash
# COptex against a critical section and a named mutex, uncontended and with four threads.
set -euo pipefail
wine "$KDR_BIN/bench_sync.exe"
