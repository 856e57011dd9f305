#!/usr/bin/env bash
# Fetches Debian's signed EFI images into OUTDIR for the real-files tests of the modern rules:
#   fetch_debian_efi.sh OUTDIR
# real_shimx64.efi, real_fbx64.efi and real_mmx64.efi (PE32+, shim-signed and shim-helpers-amd64-signed,
# through the containers' fetch script), real_fbia32.efi and real_mmia32.efi (PE32,
# shim-helpers-i386-signed), and debian_ca.der, Debian's Secure Boot CA as the shim image embeds it.
# The images are not committed; without a Debian mirror nothing is fetched, this script still succeeds
# and the tests skip the real files.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: fetch_debian_efi.sh OUTDIR}
mkdir -p "$out"
[ -s "$out/debian_ca.der" ] && [ -s "$out/real_fbia32.efi" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=python3; [ -x /usr/bin/python3 ] && py=/usr/bin/python3
bash "$here/../../../../containers/tests/data/fetch_signed_packages.sh" "$out" "$work/amd64" ||
  echo "fetch_debian_efi: no amd64 images fetched" >&2
mkdir -p "$work/i386" && cd "$work/i386"
if timeout 300 apt-get download shim-helpers-i386-signed:i386 >/dev/null 2>&1; then
  for deb in *.deb; do dpkg-deb -x "$deb" tree; done
  for image in tree/usr/lib/shim/fbia32.efi.signed tree/usr/lib/shim/mmia32.efi.signed; do
    [ -f "$image" ] && cp "$image" "$out/real_$(basename "$image" .efi.signed).efi"
  done
else
  echo "fetch_debian_efi: no i386 images fetched" >&2
fi
if [ -s "$out/real_shimx64.efi" ]; then
  "$py" -W ignore "$here/extract_debian_ca.py" "$out/real_shimx64.efi" "$out/debian_ca.der" ||
    echo "fetch_debian_efi: no CA certificate in the shim image" >&2
fi
exit 0
