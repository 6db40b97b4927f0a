#!/bin/sh
# Runs a Windows program under wine with a private, quiet wine prefix:
#   WINEPREFIX=<folder> cmake/wine-run.sh program.exe [arguments...]
# The prefix (default: wine-prefix in the working directory) is made on first use, once,
# even when several tests start together; the program's exit status is wine's.
set -eu
prefix=${WINEPREFIX:-$PWD/wine-prefix}
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No .NET or HTML engine: a new prefix would otherwise offer to download them, in a dialog
# that nobody answers on a machine without a display.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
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
# The wine server is started here, away from the program's output, unless one runs already:
# one that the program started itself would hold its standard output and error open until
# the last program of the prefix ends, and ctest, which waits for them to close, would count
# that test as running all that time (one slot of ctest -j taken). It stays 3 s after its
# last program, as wine's own does.
wineserver -p3 </dev/null >/dev/null 2>&1 || true
exec wine "$@"
