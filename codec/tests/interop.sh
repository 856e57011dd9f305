#!/usr/bin/env bash
# Feeds kdrtool's output (run under Wine) to the Linux tools and the Linux tools' output to kdrtool:
#   bash interop.sh KDRTOOL_EXE SCRATCH_DIR
# Fails on the first difference.
set -euo pipefail
tool=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cd "$work"

kdr() { "$here/../../scripts/wine-run" "$tool" "$@"; }
win() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
check() { cmp "$1" "$2" || { echo "interop: $3" >&2; exit 1; }; }

for n in 0 1 2 3 57 1000 1048577; do
  head -c "$n" /dev/urandom > "r$n.bin"

  # base64: ours is coreutils' text without line breaks; both decode the other's text.
  kdr b64 enc "$(win r$n.bin)" "$(win r$n.ours.b64)"
  base64 -w 0 "r$n.bin" > "r$n.peer.b64"
  check "r$n.peer.b64" "r$n.ours.b64" "base64 text of $n bytes differs from coreutils"
  base64 -d "r$n.ours.b64" > "r$n.b64.back"
  check "r$n.bin" "r$n.b64.back" "coreutils cannot decode our base64 of $n bytes"
  base64 "r$n.bin" > "r$n.wrapped.b64"
  kdr b64 dec "$(win r$n.wrapped.b64)" "$(win r$n.b64.ours.back)"
  check "r$n.bin" "r$n.b64.ours.back" "we cannot decode coreutils' base64 of $n bytes"

  # uuencode: Python's binascii reads our lines, and we read ours back.
  kdr uu enc "$(win r$n.bin)" "$(win r$n.uu)"
  python3 -c '
import binascii, sys
text = open(sys.argv[1], "rb").read()
assert all(line.endswith(b"\r") for line in text.split(b"\n")[:-1]), "lines must end in CR LF"
sys.stdout.buffer.write(b"".join(binascii.a2b_uu(l) for l in text.split(b"\r\n") if l))' "r$n.uu" > "r$n.uu.back"
  check "r$n.bin" "r$n.uu.back" "binascii cannot decode our uuencode of $n bytes"
  kdr uu dec "$(win r$n.uu)" "$(win r$n.uu.ours.back)"
  check "r$n.bin" "r$n.uu.ours.back" "we cannot decode our uuencode of $n bytes"
done
echo "interop: all files agree"
