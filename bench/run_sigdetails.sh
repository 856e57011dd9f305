#!/usr/bin/env bash
# GetFileSignDetails benchmarks, each against its peer in the same run:
#  - flag 0x01 on a 100 MiB SHA-1-signed PE image against `osslsigncode verify` of the same file with
#    the same root (goal <= 0.5) and against a plain SHA-1 of the file (goal <= 1.1);
#  - the same for GetFileSignDetailsEx under the modern rules (flags 0x41) on a 100 MiB image signed
#    with SHA-256 and an RFC 3161 time stamp, against a plain SHA-256 of the file;
#  - an index of 1,000 catalogs x 100 members: its build time, and one lookup beyond hashing the file
#    (goal <= 2 us);
#  - 8 threads verifying small signed files with one store against 1 thread (goal >= 6x the files/s),
#    beside 8 threads with a store each and the process heap's own scaling (malloc and free of small
#    blocks, which the decoders did many times per file before the shelves of containers/block_cache.h);
#  - what the platform gives 8 threads beside 1 for the parts that are not ours: SHA-1 of the same
#    bytes (the processor), opening the files by name, alone and with their mapping (the server, one
#    process for all threads), and the whole check of files opened by name.
# Run through bench/run.sh (which builds and starts Wine), or alone with KDR_BIN set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KDR_BIN:-$top/build/bin}
data=${KDR_BENCH_DATA:-$top/build/bench-data}/sigdetails
files=$top/authenticode/tests/data/files
win() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
py=python3; [ -x /usr/bin/python3 ] && py=/usr/bin/python3
mkdir -p "$data"

# The big images (bench/big_signed_image.sh): SHA-1, and SHA-256 with an RFC 3161 time stamp for the
# modern rules.
peer_ms() { bash "$top/bench/osslsigncode_ms.sh" "$files/ca_root.pem" "$1"; }
get() { echo "$ours" | awk -v k="$1" '$1 == k { print $2 }'; }

big=$data/big_signed.exe
bash "$top/bench/big_signed_image.sh" "$big" sha1
peer=$(peer_ms "$big")
ours=$("$top/scripts/wine-run" "$bin/bench_sigdetails.exe" pe "$(win "$big")" "$(win "$files/ca_root.der")" | tr -d '\r')
awk -v v="$(get verify_ms)" -v s="$(get sha1_ms)" -v p="$peer" 'BEGIN {
  printf "100 MiB PE, flag 0x01      %9.1f ms\n", v
  printf "osslsigncode verify        %9.1f ms  ratio %.2f (goal <= 0.5)\n", p, v / p
  printf "plain SHA-1 of the file    %9.1f ms  ratio %.2f (goal <= 1.1)\n", s, v / s
}'

# GetFileSignDetailsEx under the modern rules (flags 0x41) on the SHA-256 image.
big=$data/big_sha256.exe
bash "$top/bench/big_signed_image.sh" "$big" sha256 "2025-06-01 12:00"
peer=$(peer_ms "$big")
ours=$("$top/scripts/wine-run" "$bin/bench_sigdetails.exe" modern "$(win "$big")" "$(win "$files/ca_root.der")" | tr -d '\r')
awk -v v="$(get verify_ms)" -v s="$(get sha256_ms)" -v p="$peer" 'BEGIN {
  printf "100 MiB SHA-256 PE, modern %9.1f ms  (GetFileSignDetailsEx, flags 0x41)\n", v
  printf "osslsigncode verify        %9.1f ms  ratio %.2f (goal <= 0.5)\n", p, v / p
  printf "plain SHA-256 of the file  %9.1f ms  ratio %.2f (goal <= 1.1)\n", s, v / s
}'

# 1,000 catalogs of 100 members each; one of them also lists the flat file looked up.
cats=$data/catroot
if [ ! -f "$cats/done" ]; then
  rm -rf "$cats"
  mkdir -p "$cats/{BE0C3A61-0000-4000-8000-000000000001}"
  printf 'the file that the bench looks up\n' >"$data/flat.txt"
  "$py" -W ignore - "$files" "$cats/{BE0C3A61-0000-4000-8000-000000000001}" "$data/flat.txt" <<'PY'
import hashlib, os, sys
sys.path.insert(0, sys.argv[1])
import sigtool
target = sigtool.file_digest(sys.argv[3])
for c in range(1000):
    digests = [hashlib.sha1(b"%d/%d" % (c, m)).digest() for m in range(100)]
    if c == 500:
        digests[50] = target
    sigtool.catalog_of_digests(os.path.join(sys.argv[2], "bench%04d.cat" % c), "signer", "Bench %d" % c, digests)
PY
  touch "$cats/done"
fi
ours=$("$top/scripts/wine-run" "$bin/bench_sigdetails.exe" catalog "$(win "$cats")" "$(win "$data/flat.txt")" \
  "$(win "$files/ca_root.der")" | tr -d '\r')
awk -v b="$(get build_ms)" -v c="$(get catalogs)" -v m="$(get members)" -v l="$(get lookup_us)" -v e="$(get export_lookup_us)" 'BEGIN {
  printf "index of %d catalogs, %d members: built in %.1f ms\n", c, m, b
  printf "lookup beyond hashing      %9.3f us  (goal <= 2)\n", l
  printf "same through the export    %9.3f us  (flag 0x12: container, direct access, lookup)\n", e
}'

# Small signed files, one store, 1 and 8 threads.
ours=$("$top/scripts/wine-run" "$bin/bench_sigdetails.exe" threads 3 "$(win "$files/ca_root.der")" \
  "$(win "$files/sha1.exe")" "$(win "$files/md5.cab")" "$(win "$files/sha1_ts.msi")" \
  "$(win "$files/expired_ts.exe")" | tr -d '\r')
awk -v o="$(get one_fps)" -v e="$(get eight_fps)" -v w="$(get eight_own_fps)" -v h1="$(get heap_one)" -v h8="$(get heap_eight)" 'BEGIN {
  printf "1 thread                   %9.0f files/s\n", o
  printf "8 threads, one store       %9.0f files/s  ratio %.2f (goal >= 6)\n", e, e / o
  printf "8 threads, a store each    %9.0f files/s  ratio %.2f (what the store\047s locks cost beside the rest)\n", w, w / o
  printf "malloc+free, 1 thread      %9.0f blocks/s\n", h1
  printf "malloc+free, 8 threads     %9.0f blocks/s  ratio %.2f (the process heap\047s share)\n", h8, h8 / h1
}'

# The platform's share: the processor, the server's file opening and mapping, and the check by name.
ours=$("$top/scripts/wine-run" "$bin/bench_sigdetails.exe" platform 2 "$(win "$files/ca_root.der")" \
  "$(win "$files/sha1.exe")" "$(win "$files/md5.cab")" "$(win "$files/sha1_ts.msi")" \
  "$(win "$files/expired_ts.exe")" | tr -d '\r')
for part in sha1:"SHA-1 of the bytes" open_only:"open by name" open:"open and map by name" \
            by_name:"check, opened by name"; do
  key=${part%%:*} label=${part#*:}
  awk -v o="$(get "${key}_one")" -v e="$(get "${key}_eight")" -v l="$label" 'BEGIN {
    printf "%-22s 1 thread %9.0f/s  8 threads %9.0f/s  ratio %.2f\n", l, o, e, e / o
  }'
done
