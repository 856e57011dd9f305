#!/usr/bin/env bash
# Fetches the real signed files of the modern rules' tests into OUTDIR:
#   fetch_real_files.sh OUTDIR
# - Debian: real_shimx64.efi, real_fbx64.efi and real_mmx64.efi (PE32+, shim-signed and
#   shim-helpers-amd64-signed, through the containers' fetch script), real_fbia32.efi and
#   real_mmia32.efi (PE32, shim-helpers-i386-signed), and debian_ca.der, Debian's Secure Boot CA as
#   the shim image embeds it;
# - npm: node-pty's Microsoft-signed conpty.dll and OpenConsole.exe (SHA-256, RFC 3161 stamps) as
#   npm_conpty.dll and npm_openconsole.exe, with the two Microsoft authorities their signatures carry
#   (ms_codesign_pca.der, ms_timestamp_pca.der): the Windows root program's list is not to be had
#   from the registries reachable here, so the tests anchor at those authorities.
# Nothing is committed; without a mirror or the registry nothing is fetched, this script still
# succeeds and the tests skip what is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: fetch_debian_efi.sh OUTDIR}
mkdir -p "$out"
[ -s "$out/debian_ca.der" ] && [ -s "$out/real_fbia32.efi" ] && [ -s "$out/ms_timestamp_pca.der" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=python3; [ -x /usr/bin/python3 ] && py=/usr/bin/python3
bash "$here/../../../../containers/tests/data/fetch_signed_packages.sh" "$out" "$work/amd64" ||
  echo "fetch_real_files: no amd64 images fetched" >&2
mkdir -p "$work/i386" && cd "$work/i386"
if timeout 300 apt-get download shim-helpers-i386-signed:i386 >/dev/null 2>&1; then
  for deb in *.deb; do dpkg-deb -x "$deb" tree; done
  for image in tree/usr/lib/shim/fbia32.efi.signed tree/usr/lib/shim/mmia32.efi.signed; do
    [ -f "$image" ] && cp "$image" "$out/real_$(basename "$image" .efi.signed).efi"
  done
else
  echo "fetch_real_files: no i386 images fetched" >&2
fi
if [ -s "$out/real_shimx64.efi" ]; then
  "$py" -W ignore "$here/extract_cert.py" "$out/real_shimx64.efi" "Debian Secure Boot CA" "$out/debian_ca.der" ||
    echo "fetch_real_files: no CA certificate in the shim image" >&2
fi
mkdir -p "$work/npm" && cd "$work/npm"
conpty=package/third_party/conpty/1.23.251008001/win10-x64
if timeout 300 npm pack --silent node-pty@1.1.0 >/dev/null 2>&1 &&
   tar xzf node-pty-1.1.0.tgz "$conpty/conpty.dll" "$conpty/OpenConsole.exe" 2>/dev/null; then
  cp "$conpty/conpty.dll" "$out/npm_conpty.dll"
  cp "$conpty/OpenConsole.exe" "$out/npm_openconsole.exe"
  "$py" -W ignore "$here/extract_cert.py" "$out/npm_conpty.dll" "Microsoft Code Signing PCA 2011" "$out/ms_codesign_pca.der" &&
    "$py" -W ignore "$here/extract_cert.py" "$out/npm_conpty.dll" "Microsoft Time-Stamp PCA 2010" "$out/ms_timestamp_pca.der" ||
    echo "fetch_real_files: no Microsoft authorities in conpty.dll" >&2
else
  echo "fetch_real_files: node-pty not fetched" >&2
fi
exit 0
