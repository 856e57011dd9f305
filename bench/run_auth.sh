#!/usr/bin/env bash
# Authenticode benchmark: decode-and-trust of one real signature blob (first verification and a repeat
# that takes its links from the relation table) against the cost of the RSA verifications its chain
# needs, measured with "openssl speed -seconds 3 rsa2048" (verify) on this machine in the same run.
# Goals: first <= 2x the chain's RSA cost, repeat <= 0.5x of it.
# Run through bench/run.sh (which builds and starts Wine), or alone with KDR_BIN set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${KDR_BIN:-$top/build/bin}
win() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
data=$top/authenticode/tests/data

peer=$(openssl speed -seconds 3 rsa2048 2>/dev/null | awk '/^rsa 2048 bits/ { print 1e6 / $NF }')
ours=$("$top/scripts/wine-run" "$bin/bench_auth.exe" "$(win "$data/tiny_signed.sig")" "$(win "$data/root.der")" 3 | tr -d '\r')
get() { echo "$ours" | awk -v k="$1" '$1 == k { print $2 }'; }
first=$(get first_us) repeat=$(get repeat_us) rsa=$(get rsa_us) chain=$(get first_rsa) again=$(get repeat_rsa)
decode=$(get decode_us) firstBeside=$(get first_beside_us) repeatBeside=$(get repeat_beside_us)
awk -v f="$first" -v r="$repeat" -v p="$peer" -v n="$chain" -v m="$again" -v o="$rsa" -v d="$decode" -v fb="$firstBeside" -v rb="$repeatBeside" 'BEGIN {
  c = n * p
  printf "openssl rsa2048 verify   %8.2f us; the chain needs %d verifications: %.2f us\n", p, n, c
  printf "first verification       %8.2f us  ratio %.2f (goal <= 2)\n", f, f / c
  printf "repeat verification      %8.2f us  ratio %.2f (goal <= 0.5)  (%d RSA check)\n", r, r / c, m
  printf "kdrCmnIS rsa2048 verify  %8.2f us  (%.2fx openssl)\n", o, o / p
  # What the verification costs beside the RSA operations of the integrity library.
  printf "first beside its RSA     %8.2f us  ratio %.2f (median)\n", fb, fb / c
  printf "repeat beside its RSA    %8.2f us  ratio %.2f (median)\n", rb, rb / c
  printf "decoding alone           %8.2f us  ratio %.2f\n", d, d / c
}'
