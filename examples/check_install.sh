#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks the installed tree, then configures the consumer
# project against that prefix alone (find_package(kdrCmn)), builds it and runs it under Wine with the
# prefix's DLLs:
#   bash check_install.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
build=$1
work=$2
top=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$work"
mkdir -p "$work"
die() { echo "check_install: $*" >&2; exit 1; }
# Runs a step with its output in a log; on failure shows the log's end.
step() {
  local log=$work/$1.log; shift
  "$@" > "$log" 2>&1 || { tail -n 40 "$log" >&2; die "failed: $*"; }
}

prefix=$work/prefix
step install cmake --install "$build" --prefix "$prefix"
for f in bin/kdrCmnBS.dll bin/kdrCmnOS.dll bin/kdrCmnIS.dll bin/kdrtool.exe \
         lib/libkdrCmnBS.dll.a lib/libkdrCmnOS.dll.a lib/libkdrCmnIS.dll.a \
         lib/cmake/kdrCmn/kdrCmnConfig.cmake lib/cmake/kdrCmn/kdrCmnConfigVersion.cmake \
         include/kdrCmnBS.h include/kdrCmnOS.h include/kdrCmnIS.h include/kdr_common.h include/kdr_version.h \
         include/kdrbs/file.h include/zlib.h README.md LICENSE; do
  [ -f "$prefix/$f" ] || die "the installed tree lacks $f"
done
# Nothing of the tests or benchmarks is installed.
if find "$prefix" -name '*_tests.exe' -o -name 'bench_*' | grep -q .; then die "test or benchmark programs were installed"; fi

step configure cmake -S "$top/examples/consumer" -B "$work/consumer" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release
grep -q "kdrCmn_DIR:PATH=$prefix/lib/cmake/kdrCmn" "$work/consumer/CMakeCache.txt" ||
  die "the consumer found another kdrCmn package: $(grep kdrCmn_DIR "$work/consumer/CMakeCache.txt")"
step build cmake --build "$work/consumer"
# A 64-bit project is refused by the package's version file.
mkdir -p "$work/wrong"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(w C)\nfind_package(kdrCmn 5.0 REQUIRED)\n' > "$work/wrong/CMakeLists.txt"
if cmake -S "$work/wrong" -B "$work/wrong/out" -DCMAKE_PREFIX_PATH="$prefix" > "$work/wrong.log" 2>&1; then
  die "a native 64-bit project accepted the 32-bit package"
fi

export WINEPATH
WINEPATH=$(winepath -w "$prefix/bin" 2>/dev/null)
"$top/scripts/wine-run" "$work/consumer/consumer.exe" | tee "$work/run.log"
grep -q "all calls gave the expected values" "$work/run.log" || die "the consumer's calls failed"
echo "check_install: installed, found, linked and run"
