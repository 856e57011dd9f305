#!/usr/bin/env bash
# Regenerates the zlib fixtures of this folder: a text and the gzip file (with the name stored) that
# gzip makes of it; then the RSA cases (make_rsa_fixtures.py) and the modular powers (make_powmod_fixtures.py).
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
lines = [f"line {i:04d}: pack my box with five dozen liquor jugs {i * i % 97}\n" for i in range(400)]
open("sample.txt", "w", newline="\n").write("".join(lines))
PY
gzip -9 -N -c sample.txt > sample.txt.gz
python3 make_rsa_fixtures.py
# What the coreutils tools print for the two files, for the kdrtool digest test.
for a in md5 sha1 sha256; do "${a}sum" sample.txt sample.txt.gz > "$a.sums"; done
python3 make_powmod_fixtures.py
