#!/usr/bin/env bash
# Makes the release archive with cpack, unpacks it into a fresh folder and, from there alone, checks its
# content and runs kdrtool --help and the main job (scripts/main_job.sh) under Wine:
#   bash check_archive.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
build=$1
work=$2
top=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$work"
mkdir -p "$work"
die() { echo "check_archive: $*" >&2; exit 1; }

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
echo "check_archive: the unpacked release runs on its own"
