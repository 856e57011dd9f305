#!/usr/bin/env bash
# Regenerates the committed fixtures of the codec tests with the public tools (coreutils base64, gzip,
# python3). The data is pseudo-random from a fixed seed, so a rerun gives the same files.
set -euo pipefail
cd "$(dirname "$0")"

python3 - <<'PY'
import random, binascii
random.seed(20261218)
data = bytes(random.getrandbits(8) for _ in range(1001))
open('random1001.bin', 'wb').write(data)
# uuencode lines as the library writes them: '`' for 0 and CR LF line ends, no begin/end lines.
lines = [binascii.b2a_uu(data[i:i + 45], backtick=True).rstrip(b'\n') + b'\r\n' for i in range(0, len(data), 45)]
open('random1001.uu', 'wb').write(b''.join(lines))
PY
base64 random1001.bin > random1001.b64
