#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/screenshots/run.sh BUILD_DIR: pictures of both dialogs with a sample
# report, and the crash dialog in German, into docs/images.
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$root/docs/images"
QT_QPA_PLATFORM=offscreen "$build/bin/jxdialog-screenshots" \
    "$root/docs/images" "$build/share/jxcrashrpt/translations"

# The dialog of the real demo after a real crash, on a virtual X display.
if command -v Xvfb >/dev/null; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/jxshot.XXXXXX")
    display=:$((90 + RANDOM % 9))
    Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb $demo 2>/dev/null; rm -rf "$work"' EXIT
    demo=
    sleep 1
    mkdir -p "$work/tmp" "$work/home" "$work/config"
    DISPLAY=$display QT_QPA_PLATFORM=xcb TMPDIR=$work/tmp HOME=$work/home XDG_CONFIG_HOME=$work/config \
        XDG_RUNTIME_DIR=$work/tmp "$build/bin/jxcrashdemo" --signal bus --thread worker \
        --upload 127.0.0.1:9/crashupload >/dev/null 2>&1 &
    demo=$!
    sleep 3
    DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/bin/jxgrabscreen" "$root/docs/images/demo-crash-dialog.png"
    echo "wrote $root/docs/images/demo-crash-dialog.png"
fi

"$root/tools/screenshots/dashboard.sh" "$build"
