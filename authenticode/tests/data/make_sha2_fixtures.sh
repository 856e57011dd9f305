#!/usr/bin/env bash
# Regenerates the self-signed certificates with SHA-2 signatures that the digest tests check (one per
# SHA-2 digest). Each key lives only while the script runs: nothing is ever signed with it again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for bits in 256 384 512; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/k.pem" -sha$bits -days 3650 \
    -subj "/CN=kdr sha$bits self-signed" -outform DER -out "$here/selfsigned_sha$bits.der" 2>/dev/null
done
