#!/usr/bin/env bash
# What a release gives a Windows project, checked under Wine:
#   bash check_release.sh install BUILD_DIR SCRATCH_DIR
#     installs the build into a fresh prefix, checks the installed tree, configures the consumer project
#     against that prefix alone (find_package(kdrCmn)), builds it and runs it with the prefix's DLLs;
#   bash check_release.sh archive BUILD_DIR SCRATCH_DIR
#     makes the release archive with cpack, unpacks it into a fresh folder and, from there alone, checks
#     its content and runs kdrtool --help and the main job (scripts/main_job.sh).
set -euo pipefail
what=$1
build=$2
work=$3
top=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$work"
mkdir -p "$work"
die() { echo "check_release: $*" >&2; exit 1; }

check_install() {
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
  echo "check_release: installed, found, linked and run"
}

check_archive() {
  cpack --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1 ||
    { tail -n 40 "$work/cpack.log" >&2; die "cpack failed"; }
  zips=("$work"/package/kdrCmn-*-win32.zip)
  [ -f "${zips[0]}" ] || die "cpack made no zip archive"
  python3 -m zipfile -e "${zips[0]}" "$work/unpacked"
  release=$(echo "$work"/unpacked/kdrCmn-*-win32)
  [ -d "$release" ] || die "the archive has no top folder kdrCmn-VERSION-win32"
  for f in LICENSE README.md bin/kdrCmnBS.dll bin/kdrCmnOS.dll bin/kdrCmnIS.dll bin/kdrtool.exe \
           lib/libkdrCmnBS.dll.a lib/cmake/kdrCmn/kdrCmnConfig.cmake include/kdrCmnBS.h share/kdrCmn/sample/sample.txt; do
    [ -f "$release/$f" ] || die "the archive lacks $f"
  done
  grep -q "Apache License" "$release/LICENSE" || die "LICENSE is not the Apache License"
  grep -q "^## Using the library" "$release/README.md" || die "README.md lacks the library section"

  # Run from the unpacked folder: the programs find their DLLs beside them, the job its sample in the
  # archive, and nothing under the build tree is on the way.
  cd "$release"
  unset WINEPATH
  wine bin/kdrtool.exe --help > "$work/help.txt" || die "kdrtool.exe --help failed"
  grep -q "^usage: kdrtool" "$work/help.txt" || die "kdrtool.exe --help printed no usage"
  bash "$top/scripts/main_job.sh" bin/kdrtool.exe share/kdrCmn/sample | tee "$work/job.txt"
  # The main job's answers match those of the built tree.
  (cd "$top" && bash scripts/main_job.sh "$build/bin/kdrtool.exe" tools/sample) > "$work/job.built.txt"
  sed 's|tools/sample|share/kdrCmn/sample|' "$work/job.built.txt" | diff - "$work/job.txt" ||
    die "the unpacked tool answers otherwise than the built one"
  echo "check_release: the unpacked release runs on its own"
}

case $what in
  install) check_install ;;
  archive) check_archive ;;
  *) die "usage: check_release.sh install|archive BUILD_DIR SCRATCH_DIR" ;;
esac
