#!/usr/bin/env bash
# CGenericFile direct access over a cached 1 GiB file: `read` into a 1 MiB buffer and a walk of
# GetOffsetAddress windows (read in place), mapped and simulated, against one MapViewOfFile of the file
# copied out in 1 MiB pieces (a 32-bit process finds no 1 GiB of free address space: then the largest
# view that fits is walked, and the output says so), and against ReadFile in 1 MiB chunks. Every
# variant sums one word per page of what it got. All run inside one Wine process; each figure is the
# best of $ROUNDS runs. ratio = our time / peer time.
# Run through bench/run.sh file (which builds and starts Wine), or alone with KDR_BIN set.
set -euo pipefail
ROUNDS=${ROUNDS:-5}
data=${KDR_BENCH_DATA:-/tmp}/file-1g.bin
size=$((1024 * 1024 * 1024))
if [ ! -f "$data" ] || [ "$(stat -c %s "$data")" -ne $size ]; then
  head -c $size /dev/urandom > "$data"
fi
cat "$data" > /dev/null
wine "$KDR_BIN/bench_file.exe" "$(winepath -w "$data")" "$ROUNDS" | tr -d '\r'
