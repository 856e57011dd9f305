#!/usr/bin/env bash
# Sets up, builds and runs kdrtool on the bundled sample: its version and digests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
. "$top/scripts/wine-env.sh"
kdr_wine_start
cd "$top"
tool=build/bin/kdrtool.exe
wine "$tool" version
for kind in md5 sha1 sha256; do
  wine "$tool" digest "$kind" tools/sample/sample.txt
done
