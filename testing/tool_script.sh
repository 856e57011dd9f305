# Sourced by the shell tests that run kdrtool: `. tool_script.sh NAME KDRTOOL_EXE SCRATCH_DIR` empties
# the scratch folder and enters it, and defines
#   kdr ARGS...        kdrtool under Wine
#   win PATH           the Windows form (Z:\...) of a Linux path
#   check A B WHAT     fails with "NAME: WHAT" unless files A and B are equal
kdr_script_name=$1
tool=$2
work=$3
kdr_wine_run="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/wine-run"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

kdr() { "$kdr_wine_run" "$tool" "$@"; }
win() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
check() { cmp "$1" "$2" || { echo "$kdr_script_name: $3" >&2; exit 1; }; }
