#!/usr/bin/env bash
# Fetches Debian's signed boot packages and copies a few of their PE32+ images, signed by public
# authorities, into OUTDIR as real_*.efi:
#   fetch_signed_packages.sh OUTDIR WORKDIR
# Fails (and copies nothing) when no Debian mirror answers; the tests then skip the real files.
set -euo pipefail
out=${1:?usage: fetch_signed_packages.sh OUTDIR WORKDIR}
work=${2:?usage: fetch_signed_packages.sh OUTDIR WORKDIR}
mkdir -p "$work"
cd "$work"
timeout 300 apt-get download shim-signed shim-helpers-amd64-signed >/dev/null 2>&1
for deb in *.deb; do dpkg-deb -x "$deb" tree; done
for image in tree/usr/lib/shim/shimx64.efi.signed tree/usr/lib/shim/fbx64.efi.signed tree/usr/lib/shim/mmx64.efi.signed; do
  [ -f "$image" ] && cp "$image" "$out/real_$(basename "$image" .efi.signed).efi"
done
ls "$out"/real_*.efi >/dev/null
