#!/usr/bin/env bash
# Sets up, builds and runs kdrtool on the bundled sample: is its signature valid, and who signed it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
. "$top/scripts/wine-env.sh"
kdr_wine_start
cd "$top"
tool=build/bin/kdrtool.exe
wine "$tool" verify tools/sample/signed_sample.exe --roots tools/sample/sample_root.pem
