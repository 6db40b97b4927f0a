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
mkdir -p "$prefix"
(
  flock 9
  if [ ! -e "$prefix/.korvantx-ready" ]; then
    wineboot -i >/dev/null 2>&1 9>&- || true
    wineserver -w
    touch "$prefix/.korvantx-ready"
  fi
  # The wine session (the wine server, and the system processes that the first program of a
  # session starts) is begun here, away from any program's output, unless one runs already.
  # Begun by a program, they would keep its standard error open until the session ends,
  # seconds after the last program of the prefix: whoever reads it to its end (the end-to-end
  # harness, ctest) would wait all that time, about 3 s a run when runs follow one another.
  # The session ends 3 s after its last program, as wine's own does.
  if wineserver -p3 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
exec wine "$@"
