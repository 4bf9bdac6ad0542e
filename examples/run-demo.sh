#!/usr/bin/env bash
# ./dev demo: a worker-thread crash in the demo host, caught and reported.
set -euo pipefail
BUILD=$1; shift
BIN=$BUILD/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/jxdemo.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/home" "$work/config"
export TMPDIR=$work/tmp HOME=$work/home XDG_CONFIG_HOME=$work/config
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== jxcrashdemo --signal bus --thread worker"
set +e
"$BIN/jxcrashdemo" --signal bus --thread worker "$@"
status=$?
set -e
echo "== exit status: $status"
