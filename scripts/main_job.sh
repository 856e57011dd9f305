#!/usr/bin/env bash
# The main job: the bundled signed sample verified against its test root, with its signer. scripts/main.sh runs it with the
# built tool; the release archive's check runs it from the unpacked archive with the sample it ships:
#   bash scripts/main_job.sh KDRTOOL_EXE SAMPLE_FOLDER      (Wine's environment already set)
set -euo pipefail
tool=$1
sample=$2
wine "$tool" verify "$sample/signed_sample.exe" --roots "$sample/sample_root.pem"
