#!/usr/bin/env bash
# The warm 10 x 2,000 row of bench/run_bench.sh for an ARM build, run under qemu-user: korvantx
# of that build against the floor (bench/floor.c) built for the same processor, both through
# cmake/qemu-run.sh, side by side. The ratio says what the program costs above the floor on that
# processor as emulated; the times themselves are the emulator's, not a board's.
#
#   bench/emulated_bench.sh BUILD_DIR     (build-arm64 or build-armhf, a Release build)
#
# Environment: RUNS (default 5). The base goes to a folder under TMPDIR (default /tmp), removed
# at the end. Needs the cross C compiler of the build's target (it comes with its g++).
set -euo pipefail
build=${1:?usage: bench/emulated_bench.sh BUILD_DIR}
runs=${RUNS:-5}
here=$(cd "$(dirname "$0")" && pwd)
runner=$(cd "$here/../cmake" && pwd)/qemu-run.sh
bin=$(cd "$build" && pwd)/korvantx
[ -x "$bin" ] || { echo "no korvantx in $build; build it first (Release)" >&2; exit 2; }
case "$(od -An -tu1 -j18 -N2 "$bin" | tr -s ' ' | sed 's/^ //')" in
  "183 0") triple=aarch64-linux-gnu qemu=qemu-aarch64 ;;
  "40 0") triple=arm-linux-gnueabihf qemu=qemu-arm ;;
  *) echo "$bin is no aarch64 or ARM program" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/korvantx-emulated-XXXXXX")
trap 'rm -rf "$work"' EXIT
# As korvantx is built: 64-bit sizes and times on a 32-bit target too.
"$triple-gcc" -O2 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -o "$work/floor" "$here/floor.c"
python3 "$here/make_base.py" "$work/base" 10 2000

timed() {  # command... -> seconds
  local t0 t1
  t0=$EPOCHREALTIME
  (cd "$work/base" && "$@" >/dev/null 2>&1) || true
  t1=$EPOCHREALTIME
  echo "$t1 - $t0" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_k() { timed env KORVANTX_DRIVE_C="$work/base" "$runner" "$bin" FILES.FAR; }
run_f() { timed "$runner" "$work/floor" FLOOR.LST "$work/floor.out"; }
run_k >/dev/null  # warm the cache
: > "$work/k.t"; : > "$work/f.t"
for ((i = 0; i < runs; ++i)); do
  run_k >> "$work/k.t"
  run_f >> "$work/f.t"
done
k=$(median < "$work/k.t"); f=$(median < "$work/f.t")
printf "%-52s %s\n" "measure (emulated, medians of $runs runs)" "value"
printf "%-52s %s\n" "warm 10 x 2,000 under $qemu: korvantx / floor" \
  "$(echo "$k / $f" | bc -l | xargs printf "%.2f")  (korvantx $(printf "%.2f" "$k") s, floor $(printf "%.2f" "$f") s)"
