#!/bin/sh
# Runs a Windows program under wine with a private, quiet wine prefix:
#   WINEPREFIX=<folder> cmake/wine-run.sh program.exe [arguments...]
# The prefix (default: wine-prefix in the working directory) is made on first use, once,
# even when several tests start together; the program's exit status is wine's.
set -eu
prefix=${WINEPREFIX:-$PWD/wine-prefix}
export WINEPREFIX="$prefix" WINEDEBUG=-all
if [ ! -e "$prefix/.korvantx-ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -e "$prefix/.korvantx-ready" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w
      touch "$prefix/.korvantx-ready"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
