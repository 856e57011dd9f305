#!/usr/bin/env bash
# The main job: kdrtool's version and the bundled sample's digests. scripts/main.sh runs it with the
# built tool; the release archive's check runs it from the unpacked archive with the sample it ships:
#   bash scripts/main_job.sh KDRTOOL_EXE SAMPLE_FOLDER      (Wine's environment already set)
set -euo pipefail
tool=$1
sample=$2
wine "$tool" version
for kind in md5 sha1 sha256; do
  wine "$tool" digest "$kind" "$sample/sample.txt"
done
