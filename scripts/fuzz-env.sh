# Shared by fuzz.sh and fuzz-replay.sh: builds the native fuzz targets into $fuzz_build and lists
# them as "target:subsystem" lines in $fuzz_build/targets.txt.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fuzz_build=${KDR_FUZZ_BUILD:-$top/build/fuzz-native}

# clang with its fuzzer and sanitizer runtimes, and the 32-bit C and C++ libraries for the cores whose
# records have the DLL's 32-bit layout (the test command's setup installs them too).
kdr_fuzz_packages() {
  local need=()
  for p in clang libclang-rt-14-dev libc6-dev-i386 lib32stdc++-12-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  [ "$(id -u)" -eq 0 ] || { echo "fuzz: missing packages (run as root to install): ${need[*]}" >&2; return 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
}

kdr_fuzz_build() {
  command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (scripts/setup.sh installs it)" >&2; return 1; }
  CXX=clang++ cmake -S "$top/testing/fuzz" -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$fuzz_build" -j "${KDR_JOBS:-4}" >/dev/null
}

# The committed inputs of a target: its seed corpus and the crash cases found earlier.
kdr_fuzz_inputs() {
  local target=$1 subsystem=$2
  for kind in corpus crashes; do
    local dir="$top/$subsystem/fuzz/$kind/$target"
    [ -d "$dir" ] && find "$dir" -type f | sort
  done
}
