#!/usr/bin/env bash
# The benchmark of korvantx against the floor (bench/floor.c: open, fstat and close each file at
# its known host path, one formatted line each) and a plain Python peer (bench/peer.py), on
# bases made by bench/make_base.py. Prints one table; every time is the median of RUNS runs
# made side by side (korvantx, floor, peer in turn), so the machine's noise hits all alike.
#
#   bench/run_bench.sh [BUILD_DIR]
#
# Environment: RUNS (default 5); BIG=0 leaves out the 2,000,000-entry base (2M sparse files,
# about a minute to make); COLD=0 leaves out the cold-cache part. The cold part needs root: it
# makes an ext4 image, attaches it to a loop device with direct I/O (so the host's page cache
# holds none of it) and mounts it afresh for every run; it unmounts and detaches all of it at
# the end. Bases go to a folder under TMPDIR (default /tmp), removed at the end.
set -euo pipefail
build=${1:-build}
runs=${RUNS:-5}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$build" && pwd)/korvantx
[ -x "$bin" ] || { echo "no korvantx in $build; build it first (Release)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvantx-bench-XXXXXX")
mnt=$work/mnt
loop=""
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || true; fi
  if [ -n "$loop" ]; then losetup -d "$loop" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/floor" "$here/floor.c"

gen() {  # folder areas files [layout]
  python3 "$here/make_base.py" "$1" "$2" "$3" "--layout=${4:-areas}"
}

# run_* print "seconds peak_KiB".
timed() {  # dir command...
  local dir=$1; shift
  local t0 t1
  t0=$EPOCHREALTIME
  (cd "$dir" && /usr/bin/time -f "%M" -o "$work/mem.txt" "$@" >/dev/null 2>&1) || true
  t1=$EPOCHREALTIME
  echo "$(echo "$t1 - $t0" | bc -l) $(tail -n 1 "$work/mem.txt")"
}
run_k() { timed "$1" env KORVANTX_DRIVE_C="$1" "$bin" FILES.FAR; }
run_f() { timed "$1" "$work/floor" FLOOR.LST "$work/floor.out"; }
run_p() { timed "$1" python3 "$here/peer.py" FILES.FAR; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# side_by_side dir "k f p" -> sets med_k med_f med_p (seconds) and mem_k (KiB)
side_by_side() {
  local dir=$1 which=$2 i w
  : > "$work/k.t"; : > "$work/f.t"; : > "$work/p.t"; : > "$work/k.m"
  run_k "$dir" >/dev/null  # warm the cache
  for ((i = 0; i < runs; ++i)); do
    for w in $which; do
      read -r s m < <("run_$w" "$dir")
      echo "$s" >> "$work/$w.t"
      [ "$w" = k ] && echo "$m" >> "$work/k.m"
    done
  done
  med_k=$(median < "$work/k.t"); med_f=$(median < "$work/f.t" 2>/dev/null || true)
  med_p=$(median < "$work/p.t" 2>/dev/null || true); mem_k=$(sort -g "$work/k.m" | tail -n 1)
}

entries_of() { grep -c . "$1/FLOOR.LST" | awk -v a="$(grep -c '^C:' "$1/FILES.FAR")" '{ print $1 }'; }
listed_of() { local n=0 f; n=$(cat "$1"/FILES.FAR | grep -c '^C:'); echo "$n"; }
per_entry_us() { echo "$1 * 1000000 / $2" | bc -l | xargs printf "%.2f"; }

rows=()
row() { rows+=("$(printf "%-44s %s" "$1" "$2")"); }

echo "making the bases in $work ..." >&2
gen "$work/b20k" 10 2000
gen "$work/b200k" 100 2000

# Warm: korvantx, floor and peer on 100 x 2,000.
side_by_side "$work/b200k" "k f p"
n200k=$((100 * 2000))
row "warm 100 x 2,000: korvantx / floor" "$(echo "$med_k / $med_f" | bc -l | xargs printf "%.2f")  (korvantx ${med_k}s, floor ${med_f}s)"
row "warm 100 x 2,000: peer / korvantx" "$(echo "$med_p / $med_k" | bc -l | xargs printf "%.2f")  (peer ${med_p}s)"
ref_us=$(per_entry_us "$med_k" "$n200k")
row "per entry, 200k entries (100 x 2,000)" "${ref_us} us, peak ${mem_k} KiB"
side_by_side "$work/b20k" "k"
row "per entry, 20k entries (10 x 2,000)" "$(per_entry_us "$med_k" 20000) us, peak ${mem_k} KiB"
rm -rf "$work/b20k"

if [ "${BIG:-1}" != 0 ]; then
  echo "making 1,000 x 2,000 ..." >&2
  gen "$work/b2m" 1000 2000
  runs_saved=$runs; runs=3
  side_by_side "$work/b2m" "k"
  runs=$runs_saved
  row "per entry, 2M entries (1,000 x 2,000)" "$(per_entry_us "$med_k" 2000000) us, peak ${mem_k} KiB"
  rm -rf "$work/b2m"
fi

echo "making one folder of 200,000 files, and 20,000 areas ..." >&2
gen "$work/one" 100 2000 one
side_by_side "$work/one" "k f"
one_us=$(per_entry_us "$med_k" "$n200k")
row "one folder of 200,000 files, per entry" "${one_us} us ($(echo "$one_us / $ref_us" | bc -l | xargs printf "%.2f") x the 2,000-file folders), peak ${mem_k} KiB; korvantx / floor $(echo "$med_k / $med_f" | bc -l | xargs printf "%.2f")"
rm -rf "$work/one"
gen "$work/parent" 20000 10 parent
side_by_side "$work/parent" "k f"
par_us=$(per_entry_us "$med_k" 200000)
row "20,000 areas under one parent, per entry" "${par_us} us ($(echo "$par_us / $ref_us" | bc -l | xargs printf "%.2f") x), peak ${mem_k} KiB; korvantx / floor $(echo "$med_k / $med_f" | bc -l | xargs printf "%.2f")"
rm -rf "$work/parent"

# system calls and instructions per entry, from the 100 x 2,000 base
if command -v strace >/dev/null; then
  (cd "$work/b200k" && KORVANTX_DRIVE_C="$work/b200k" strace -f -c -o "$work/strace.txt" \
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
    cold() {  # k|f -> seconds
      mount "$loop" "$mnt"
      read -r s m < <("run_$1" "$mnt")
      umount "$mnt"
      echo "$s"
    }
    : > "$work/ck.t"; : > "$work/cf.t"
    for ((i = 0; i < runs; ++i)); do
      cold k >> "$work/ck.t"
      cold f >> "$work/cf.t"
    done
    ck=$(median < "$work/ck.t"); cf=$(median < "$work/cf.t")
    row "cold 50 x 2,000 (loop, direct I/O): korvantx / floor" "$(echo "$ck / $cf" | bc -l | xargs printf "%.2f")  (korvantx ${ck}s, floor ${cf}s)"
    losetup -d "$loop"; loop=""
  fi
fi

echo
printf "%-44s %s\n" "measure" "value (medians of $runs runs)"
for r in "${rows[@]}"; do echo "$r"; done
