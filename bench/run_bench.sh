#!/usr/bin/env bash
# The benchmark of korvantx against the floor (bench/floor.c: open, fstat and close each file at
# its known host path, one formatted line each; with one thread, and with 8 threads each taking
# a share of the paths, their lines written in order) and a plain Python peer (bench/peer.py),
# on bases made by bench/make_base.py. Prints one table; every time is the median of RUNS runs
# made side by side (korvantx, floor, peer in turn), so the machine's noise hits all alike.
#
#   bench/run_bench.sh [BUILD_DIR]
#
# Environment: RUNS (default 5); BIG=0 leaves out the 2,000,000-entry base (2M sparse files,
# about a minute to make); COLD=0 leaves out the cold-cache part; BASE=path of another korvantx
# (an earlier build) runs it side by side on every base, for its time, its CPU time (user +
# system), its peak memory and its time on two cores (taskset -c 0,1). The cold part needs
# root: it makes an ext4 image, attaches it to a loop device with direct I/O (so the host's page
# cache holds none of it) and mounts it afresh for every run; it unmounts and detaches all of it
# at the end. Bases go to a folder under TMPDIR (default /tmp), removed at the end.
set -euo pipefail
build=${1:-build}
runs=${RUNS:-5}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$build" && pwd)/korvantx
[ -x "$bin" ] || { echo "no korvantx in $build; build it first (Release)" >&2; exit 2; }
base_bin=${BASE:-}
[ -z "$base_bin" ] || [ -x "$base_bin" ] || { echo "BASE=$base_bin is no program" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvantx-bench-XXXXXX")
mnt=$work/mnt
loop=""
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || true; fi
  if [ -n "$loop" ]; then losetup -d "$loop" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -pthread -o "$work/floor" "$here/floor.c"

gen() {  # folder areas files [layout]
  python3 "$here/make_base.py" "$1" "$2" "$3" "--layout=${4:-areas}"
  sync  # the new files written back before anything is timed
}

# run_* print "seconds peak_KiB cpu_seconds" (cpu: user + system).
timed() {  # dir command...
  local dir=$1; shift
  local t0 t1
  t0=$EPOCHREALTIME
  (cd "$dir" && /usr/bin/time -f "%M %U %S" -o "$work/mem.txt" "$@" >/dev/null 2>&1) || true
  t1=$EPOCHREALTIME
  read -r peak user sys < <(tail -n 1 "$work/mem.txt")
  echo "$(echo "$t1 - $t0" | bc -l) $peak $(echo "$user + $sys" | bc -l)"
}
run_k() { timed "$1" env KORVANTX_DRIVE_C="$1" "$bin" FILES.FAR; }
run_k0() { timed "$1" env KORVANTX_READ_AHEAD=0 KORVANTX_DRIVE_C="$1" "$bin" FILES.FAR; }
run_b() { timed "$1" env KORVANTX_DRIVE_C="$1" "$base_bin" FILES.FAR; }
run_k2() { timed "$1" env KORVANTX_DRIVE_C="$1" taskset -c 0,1 "$bin" FILES.FAR; }
run_b2() { timed "$1" env KORVANTX_DRIVE_C="$1" taskset -c 0,1 "$base_bin" FILES.FAR; }
run_f() { timed "$1" "$work/floor" FLOOR.LST "$work/floor.out"; }
run_f8() { timed "$1" "$work/floor" FLOOR.LST "$work/floor.out" 8; }
run_p() { timed "$1" python3 "$here/peer.py" FILES.FAR; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# side_by_side dir "k f p ..." -> med_<w> (seconds), cpu_<w> (median CPU seconds) and mem_<w>
# (largest peak, KiB) for each w; a "b" or "b2" is left out when no BASE is given.
side_by_side() {
  local dir=$1 which=$2 i w list=""
  for w in $which; do
    case $w in b|b2) [ -n "$base_bin" ] || continue ;; esac
    list="$list $w"
    : > "$work/$w.t"; : > "$work/$w.c"; : > "$work/$w.m"
  done
  run_k "$dir" >/dev/null  # warm the cache
  for ((i = 0; i < runs; ++i)); do
    for w in $list; do
      read -r s m c < <("run_$w" "$dir")
      echo "$s" >> "$work/$w.t"; echo "$c" >> "$work/$w.c"; echo "$m" >> "$work/$w.m"
    done
  done
  for w in $list; do
    printf -v "med_$w" "%s" "$(median < "$work/$w.t")"
    printf -v "cpu_$w" "%s" "$(median < "$work/$w.c")"
    printf -v "mem_$w" "%s" "$(sort -g "$work/$w.m" | tail -n 1)"
  done
}

ratio() { echo "$1 / $2" | bc -l | xargs printf "%.2f"; }
per_entry_us() { echo "$1 * 1000000 / $2" | bc -l | xargs printf "%.2f"; }
mib() { echo "$1 / 1024" | bc -l | xargs printf "%.1f"; }
# "peak X MiB" and, with a BASE, "(the earlier build: Y MiB)"
peaks() {
  local text="peak $(mib "$1") MiB"
  [ -z "$base_bin" ] || text="$text (the earlier build $(mib "$2") MiB)"
  echo "$text"
}
cores=$(nproc)

rows=()
row() { rows+=("$(printf "%-44s %s" "$1" "$2")"); }

echo "making the bases in $work ..." >&2
gen "$work/b20k" 10 2000
gen "$work/b200k" 100 2000

# Warm: korvantx, the floors and the peer on 100 x 2,000, with the earlier build beside them.
side_by_side "$work/b200k" "k f f8 p b"
n200k=$((100 * 2000))
row "warm 100 x 2,000: korvantx / floor" "$(ratio "$med_k" "$med_f")  (korvantx ${med_k}s, floor ${med_f}s)"
row "warm 100 x 2,000: korvantx / 8-thread floor" "$(ratio "$med_k" "$med_f8")  (8-thread floor ${med_f8}s)"
row "warm 100 x 2,000: peer / korvantx" "$(ratio "$med_p" "$med_k")  (peer ${med_p}s)"
if [ -n "$base_bin" ]; then
  row "warm 100 x 2,000: earlier build / floor" "$(ratio "$med_b" "$med_f")  (${med_b}s)"
  row "warm 100 x 2,000: CPU time, korvantx / earlier" "$(ratio "$cpu_k" "$cpu_b")  (user + system ${cpu_k}s, earlier ${cpu_b}s)"
fi
ref_us=$(per_entry_us "$med_k" "$n200k")
row "per entry, 200k entries (100 x 2,000)" "${ref_us} us, $(peaks "$mem_k" "${mem_b:-0}")"
if [ -n "$base_bin" ]; then
  side_by_side "$work/b200k" "k2 b2"
  row "two cores (taskset -c 0,1): korvantx / earlier" "$(ratio "$med_k2" "$med_b2")  (korvantx ${med_k2}s, earlier ${med_b2}s)"
fi
side_by_side "$work/b20k" "k b"
row "per entry, 20k entries (10 x 2,000)" "$(per_entry_us "$med_k" 20000) us, $(peaks "$mem_k" "${mem_b:-0}")"
rm -rf "$work/b20k"

if [ "${BIG:-1}" != 0 ]; then
  echo "making 1,000 x 2,000 ..." >&2
  gen "$work/b2m" 1000 2000
  runs_saved=$runs; runs=3
  side_by_side "$work/b2m" "k b"
  runs=$runs_saved
  row "per entry, 2M entries (1,000 x 2,000)" "$(per_entry_us "$med_k" 2000000) us, $(peaks "$mem_k" "${mem_b:-0}")"
  rm -rf "$work/b2m"
fi

echo "making one folder of 200,000 files, and 20,000 areas ..." >&2
gen "$work/one" 100 2000 one
side_by_side "$work/one" "k f b"
one_us=$(per_entry_us "$med_k" "$n200k")
row "one folder of 200,000 files, per entry" "${one_us} us ($(ratio "$one_us" "$ref_us") x the 2,000-file folders), $(peaks "$mem_k" "${mem_b:-0}"); korvantx / floor $(ratio "$med_k" "$med_f")"
rm -rf "$work/one"
gen "$work/parent" 20000 10 parent
side_by_side "$work/parent" "k f b"
par_us=$(per_entry_us "$med_k" 200000)
row "20,000 areas under one parent, per entry" "${par_us} us ($(ratio "$par_us" "$ref_us") x), $(peaks "$mem_k" "${mem_b:-0}"); korvantx / floor $(ratio "$med_k" "$med_f")"
[ -z "$base_bin" ] || row "20,000 areas: korvantx / earlier" "$(ratio "$med_k" "$med_b")"
rm -rf "$work/parent"

# system calls per entry of the run's own thread (the read-ahead threads' calls are left out:
# they settle the files beside the run), from the 100 x 2,000 base
if command -v strace >/dev/null; then
  (cd "$work/b200k" && KORVANTX_DRIVE_C="$work/b200k" strace -c -o "$work/strace.txt" \
      "$bin" FILES.FAR >/dev/null 2>&1) || true
  calls=$(awk -v n="$n200k" 'NR > 2 && $NF ~ /^[a-z_0-9]+$/ && $NF != "total" && $4 + 0 > n / 100 {
            printf "%s %.2f, ", $NF, $4 / n }' "$work/strace.txt")
  row "system calls per entry (strace -c)" "${calls%, }"
fi

if [ "${COLD:-1}" != 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    row "cold cache" "skipped: needs root (a loop device with direct I/O, mounted per run)"
  else
    echo "making the cold-cache image ..." >&2
    truncate -s 3G "$work/base.img"
    mkfs.ext4 -q -F -N 400000 "$work/base.img"
    loop=$(losetup --direct-io=on -f --show "$work/base.img")
    mkdir -p "$mnt"
    mount "$loop" "$mnt"
    gen "$mnt" 50 2000
    umount "$mnt"
    cold() {  # k|f|k0 -> seconds
      mount "$loop" "$mnt"
      read -r s m c < <("run_$1" "$mnt")
      umount "$mnt"
      echo "$s"
    }
    : > "$work/ck.t"; : > "$work/cf.t"; : > "$work/ck0.t"
    for ((i = 0; i < runs; ++i)); do
      cold k >> "$work/ck.t"
      cold f >> "$work/cf.t"
      cold k0 >> "$work/ck0.t"
    done
    ck=$(median < "$work/ck.t"); cf=$(median < "$work/cf.t"); ck0=$(median < "$work/ck0.t")
    row "cold 50 x 2,000 (loop, direct I/O): korvantx / floor" "$(echo "$ck / $cf" | bc -l | xargs printf "%.2f")  (korvantx ${ck}s, floor ${cf}s)"
    row "cold, read-ahead off: korvantx / floor" "$(echo "$ck0 / $cf" | bc -l | xargs printf "%.2f")  (korvantx ${ck0}s)"
    losetup -d "$loop"; loop=""
  fi
fi

echo
printf "%-44s %s\n" "measure" "value (medians of $runs runs; korvantx with its default read-ahead threads, one per core beside the run's and at most 6, up to 10 on a cold disk, on $cores cores)"
for r in "${rows[@]}"; do echo "$r"; done
