#!/usr/bin/env bash
# Runs each fuzz target for SECONDS seconds, one after the other, and fails when any of them
# finds a fault (a crash, a sanitizer report, a failed check, a hang or a leak).
#
#   tests/fuzz/run.sh SECONDS [BUILD_DIR] [TARGET...] [-- LIBFUZZER_FLAGS...]
#
# BUILD_DIR (default build-fuzz) is configured with clang++ and -DKORVANTX_FUZZ=ON when new,
# and the targets are brought up to date. TARGET is line_reader or catalog_run (default: both).
# Each target starts from its seed corpus in tests/fuzz/corpus/TARGET and keeps what it finds
# in BUILD_DIR/corpus/TARGET; a failing input lands in BUILD_DIR/artifacts/TARGET. The targets
# never read standard input and run without a controlling terminal (setsid), so no input can
# make a run wait for a key. The last line per target tells how many inputs it ran.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { sed -n '2,13p' "$0" >&2; exit 2; }
seconds=$1
shift
build=build-fuzz
if [ $# -gt 0 ] && [ "$1" != "--" ] && [ "$1" != line_reader ] && [ "$1" != catalog_run ]; then
  build=$1
  shift
fi
targets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
[ $# -gt 0 ] && shift
extra=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(line_reader catalog_run)

if [ ! -f "$build/CMakeCache.txt" ]; then
  CXX=${CXX:-clang++} cmake -S "$source_dir" -B "$build" -DKORVANTX_FUZZ=ON -DKORVANTX_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target line_reader_fuzz catalog_run_fuzz >/dev/null
build=$(cd "$build" && pwd)

# The catalogue run writes and renames files for every input: a memory file system keeps the
# disk out of it where there is one.
fuzz_tmp=${KORVANTX_FUZZ_TMPDIR:-}
if [ -z "$fuzz_tmp" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then fuzz_tmp=/dev/shm; else fuzz_tmp=${TMPDIR:-/tmp}; fi
fi

failed=0
for target in "${targets[@]}"; do
  case $target in
    line_reader) flags=(-max_len=70000) ;;  # room for a line past the 32,766-byte limit
    catalog_run) flags=(-max_len=8192) ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  # Its own folder, for the workers' logs that -jobs leaves in the current directory.
  work=$build/run/$target
  rm -rf "$work"
  mkdir -p "$work"
  log=$work/$target.log
  status=0
  (cd "$work" && TMPDIR=$fuzz_tmp setsid -w "$build/${target}_fuzz" "${flags[@]}" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${extra[@]}" "$corpus" "$here/corpus/$target" \
      </dev/null >"$log" 2>&1) || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  # With -jobs the counts are in the workers' logs.
  if [ -z "$runs" ] && ls "$work"/fuzz-*.log >/dev/null 2>&1; then
    runs=$(cat "$work"/fuzz-*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
           awk '{ n += $1 } END { print n }')
  fi
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "$target: FAILED (status $status) after ${runs:-?} inputs; see $log and $artifacts" >&2
    tail -n 30 "$log" "$work"/fuzz-*.log 2>/dev/null >&2 || true
  else
    echo "$target: clean, ${runs:-?} inputs in $seconds s (corpus $(ls "$corpus" | wc -l) files)"
  fi
done
exit "$failed"
