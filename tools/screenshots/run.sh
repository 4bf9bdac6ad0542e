#!/usr/bin/env bash
# tools/screenshots/run.sh BUILD_DIR: pictures of both dialogs with a sample
# report, and the crash dialog in German, into docs/images.
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$root/docs/images"
QT_QPA_PLATFORM=offscreen "$build/bin/jxdialog-screenshots" \
    "$root/docs/images" "$build/share/jxcrashrpt/translations"
