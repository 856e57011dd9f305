#!/usr/bin/env bash
# kdrtool b64, uu and gz on inputs that span several of their pieces, with the cuts falling inside
# groups, lines and padding, compared with the Linux tools; and what they say about unusable paths:
#   bash streaming.sh KDRTOOL_EXE SCRATCH_DIR
set -euo pipefail
. "$(dirname "$0")/../../testing/tool_script.sh" streaming "$@"
die() { echo "streaming: $*" >&2; exit 1; }

# A binary piece is 3 << 18 bytes, a text piece 4 << 18 characters; uu pieces are 45 << 14 bytes.
piece=$((3 << 18))
for n in $((piece - 1)) $((piece)) $((piece + 1)) $((2 * piece + 2)) $((45 << 14)) $(((45 << 14) + 44)); do
  head -c "$n" /dev/urandom > r.bin
  kdr b64 enc "$(win r.bin)" "$(win r.b64)"
  base64 -w 0 r.bin > peer.b64
  check peer.b64 r.b64 "base64 text of $n bytes differs from coreutils"
  kdr b64 dec "$(win r.b64)" "$(win r.back)"
  check r.bin r.back "our base64 of $n bytes does not read back"
  # Lines of 76 and of 61 characters: the pieces' cuts fall at every place inside a group.
  for width in 76 61; do
    base64 -w "$width" r.bin > wrapped.b64
    kdr b64 dec "$(win wrapped.b64)" "$(win wrapped.back)"
    check r.bin wrapped.back "base64 of $n bytes in lines of $width does not decode"
  done
  kdr uu enc "$(win r.bin)" "$(win r.uu)"
  python3 -c '
import binascii, sys
text = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(b"".join(binascii.a2b_uu(l) for l in text.split(b"\r\n") if l))' r.uu > r.uu.back
  check r.bin r.uu.back "binascii cannot decode our uuencode of $n bytes"
  kdr uu dec "$(win r.uu)" "$(win r.uu.ours)"
  check r.bin r.uu.ours "our uuencode of $n bytes does not read back"
done

# The text ends at its first '=': what follows in a later piece is not decoded, as base64Decode does.
head -c $((3 << 19)) /dev/urandom > big.bin
{ printf 'YWI='; base64 -w 0 big.bin; } > early.b64
kdr b64 dec "$(win early.b64)" "$(win early.back)"
printf 'ab' | cmp - early.back || die "decoding did not end at the first '='"
{ base64 -w 0 big.bin; printf 'YQ'; } > unpadded.b64
if kdr b64 dec "$(win unpadded.b64)" "$(win unpadded.back)" 2> unpadded.err; then
  die "an incomplete final group after several pieces was accepted"
fi
[ ! -e unpadded.back ] || die "a failed decode left its partial output behind"

# A group split by more skipped characters than a piece holds: the piece ends with one of its characters
# pending, and the carried tail must not grow with the gap.
{ printf 'YW'; head -c $((3 << 20)) /dev/zero | tr '\0' ' '; printf 'Jj'; } > gap.b64
kdr b64 dec "$(win gap.b64)" "$(win gap.back)"
printf 'abc' | cmp - gap.back || die "a group split by 3 MiB of spaces did not decode"

# gz over several of its pieces.
cat big.bin r.b64 big.bin > mixed.bin
kdr gz c "$(win mixed.bin)" "$(win mixed.gz)"
gzip -d -c mixed.gz | cmp - mixed.bin || die "gzip reads other bytes from our stream"
gzip -1 -c mixed.bin > peer.gz
kdr gz d "$(win peer.gz)" "$(win peer.back)"
check mixed.bin peer.back "we read other bytes from gzip's stream"

# Paths that cannot be used are named with the reason; nothing is created.
mkdir folder
expect() {  # expect TEXT COMMAND...: fails with exit 1 and TEXT in its message
  local text=$1; shift
  local rc=0
  kdr "$@" > out.txt 2> err.txt || rc=$?
  [ "$rc" -eq 1 ] || die "'$*' ended with $rc, not 1"
  grep -qF -- "$text" err.txt || die "'$*' said '$(cat err.txt)', not '$text'"
}
for cmd in "b64 enc" "b64 dec" "uu enc" "uu dec" "gz c" "gz d"; do
  # shellcheck disable=SC2086
  expect "missing.bin: not found" $cmd "$(win missing.bin)" "$(win x.out)"
  # shellcheck disable=SC2086
  expect "folder: is a folder" $cmd "$(win folder)" "$(win x.out)"
  # shellcheck disable=SC2086
  expect "folder: is a folder" $cmd "$(win r.bin)" "$(win folder)"
  # shellcheck disable=SC2086
  expect "is the input file" $cmd "$(win r.bin)" "$(win r.bin)"
  [ ! -e x.out ] || die "'$cmd' created its output for an input it could not read"
done
check r.bin r.uu.back "an output named like the input replaced the input"
echo "streaming: all conversions agree"
