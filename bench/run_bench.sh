#!/usr/bin/env bash
# The benchmark of korvantx: its default read-ahead against KORVANTX_READ_AHEAD=0 (no threads)
# on bases of several kinds and on 1, 2 and all the cores given; against the floor
# (bench/floor.c: open, fstat and close each file at its known host path, one formatted line
# each; with one thread, and with 8 threads each taking a share of the paths, their lines
# written in order) and a plain Python peer (bench/peer.py); its CPU time and peak memory.
# Bases come from bench/make_base.py. Every time is the median of RUNS runs made side by side,
# the programs in turn (A B A B ...), every one of them on the same cores (taskset -c CORES),
# so the machine's noise hits all alike.
#
#   bench/run_bench.sh [BUILD_DIR]
#
# Then the bases of many shapes, from one area of 100,000 files to 32,767 areas of 2, a board's
# nested folders and a base whose first 50 listings name their files in other areas' folders,
# each with the default against no threads and against BASE, on all of CORES, on two of them
# and on one (a table of its own).
#
# Environment: CORES (default: the last 8 cores the process may run on; nothing else should
# run there), RUNS (default 7); BIG=0 leaves out the 2,000,000-entry base (2M sparse files,
# about a minute to make); SHAPES=0 leaves out the bases of many shapes; COLD=0 leaves out the
# cold-cache part; BASE=path of another korvantx (an earlier build) runs it side by side on the
# warm base, on every base of the shapes and on the cold board. The two-core and one-core rows
# use the first two and the first of CORES. The cold part needs root: it makes an ext4 image,
# attaches it to a loop device with direct I/O (so the host's page cache holds none of it) and
# mounts it afresh for every run; it unmounts and detaches all of it at the end. Bases go to a
# folder under TMPDIR (default /tmp), removed at the end.
set -euo pipefail
build=${1:-build}
runs=${RUNS:-7}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$build" && pwd)/korvantx
[ -x "$bin" ] || { echo "no korvantx in $build; build it first (Release)" >&2; exit 2; }
base_bin=${BASE:-}
[ -z "$base_bin" ] || [ -x "$base_bin" ] || { echo "BASE=$base_bin is no program" >&2; exit 2; }

# The cores: a list taskset takes, and the first one and two of them.
if [ -z "${CORES:-}" ]; then
  mine=($(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
          awk -F- '{ if (NF == 2) for (i = $1; i <= $2; ++i) print i; else print $1 }'))
  count=${#mine[@]}
  first=$((count > 8 ? count - 8 : 0))
  CORES=$(IFS=,; echo "${mine[*]:$first}")
fi
all_cores=($(echo "$CORES" | tr ',' '\n' |
             awk -F- '{ if (NF == 2) for (i = $1; i <= $2; ++i) print i; else print $1 }'))
one_core=${all_cores[0]}
two_cores=${all_cores[0]},${all_cores[1]:-${all_cores[0]}}
ncores=${#all_cores[@]}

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

gen() {  # folder areas files [make_base options]
  local dir=$1 areas=$2 files=$3
  shift 3
  python3 "$here/make_base.py" "$dir" "$areas" "$files" "$@"
  sync  # the new files written back before anything is timed
}

# The programs, each "name=command" run in the base's folder on the cores `pin` names.
pin=$CORES
# Prints "seconds peak_KiB cpu_seconds" (cpu: user + system).
timed() {  # dir command...
  local dir=$1; shift
  local t0 t1
  t0=$EPOCHREALTIME
  (cd "$dir" && KORVANTX_DRIVE_C="$dir" taskset -c "$pin" \
     /usr/bin/time -f "%M %U %S" -o "$work/mem.txt" "$@" >/dev/null 2>&1) || true
  t1=$EPOCHREALTIME
  read -r peak user sys < <(tail -n 1 "$work/mem.txt")
  echo "$(echo "$t1 - $t0" | bc -l) $peak $(echo "$user + $sys" | bc -l)"
}
run_k() { timed "$1" "$bin" FILES.FAR; }
run_k0() { timed "$1" env KORVANTX_READ_AHEAD=0 "$bin" FILES.FAR; }
run_b() { timed "$1" "$base_bin" FILES.FAR; }
run_f() { timed "$1" "$work/floor" FLOOR.LST "$work/floor.out"; }
run_f8() { timed "$1" "$work/floor" FLOOR.LST "$work/floor.out" 8; }
run_p() { timed "$1" python3 "$here/peer.py" FILES.FAR; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# side_by_side dir "k k0 f ..." -> med_<w> (seconds), cpu_<w> (median CPU seconds) and mem_<w>
# (largest peak, KiB) for each w, on the cores `pin` names; "b" is left out without a BASE.
side_by_side() {
  local dir=$1 which=$2 i w list=""
  for w in $which; do
    [ "$w" != b ] || [ -n "$base_bin" ] || continue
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

rows=()
row() { rows+=("$(printf "| %s | %s |" "$1" "$2")"); }
# default / off on a base: "ratio (default Xs, off Ys)"
versus_off() { echo "$(ratio "$med_k" "$med_k0") (default ${med_k}s, off ${med_k0}s)"; }

echo "making the bases in $work ..." >&2
gen "$work/b200k" 100 2000
n200k=$((100 * 2000))

# Warm, all the cores: korvantx against the floors, the peer, no threads and the earlier build.
pin=$CORES
side_by_side "$work/b200k" "k k0 f f8 p b"
row "warm 100 x 2,000: korvantx / floor" "$(ratio "$med_k" "$med_f") (korvantx ${med_k}s, floor ${med_f}s)"
row "warm 100 x 2,000: korvantx / 8-thread floor" "$(ratio "$med_k" "$med_f8") (8-thread floor ${med_f8}s)"
row "warm 100 x 2,000: peer / korvantx" "$(ratio "$med_p" "$med_k") (peer ${med_p}s)"
row "warm, $ncores cores: default / read-ahead off" "$(versus_off)"
row "warm: CPU time, default / off" "$(ratio "$cpu_k" "$cpu_k0") (user + system ${cpu_k}s, off ${cpu_k0}s)"
row "warm: peak memory, default - off" "$(echo "($mem_k - $mem_k0) / 1024" | bc -l | xargs printf "%+.1f") MiB ($(mib "$mem_k") MiB, off $(mib "$mem_k0") MiB)"
if [ -n "$base_bin" ]; then
  row "warm: korvantx / earlier build" "$(ratio "$med_k" "$med_b") (earlier ${med_b}s, CPU $(ratio "$cpu_k" "$cpu_b") x, peak $(mib "$mem_b") MiB)"
fi
ref_us=$(per_entry_us "$med_k" "$n200k")
row "per entry, 200k entries (100 x 2,000)" "${ref_us} us"

# Fewer cores: the default there against no threads.
pin=$two_cores
side_by_side "$work/b200k" "k k0"
row "warm, 2 cores: default / off" "$(versus_off)"
pin=$one_core
side_by_side "$work/b200k" "k k0"
row "warm, 1 core: default / off" "$(versus_off)"
pin=$CORES

gen "$work/b20k" 10 2000
side_by_side "$work/b20k" "k"
row "per entry, 20k entries (10 x 2,000)" "$(per_entry_us "$med_k" 20000) us, peak $(mib "$mem_k") MiB"
rm -rf "$work/b20k"
row "per entry, 200k entries: peak memory" "$(mib "$mem_k0") MiB off"

# Bases where the threads find less to do.
gen "$work/half" 100 2000 --missing=2
side_by_side "$work/half" "k k0"
row "half the listed files missing: default / off" "$(versus_off)"
row "half the listed files missing: CPU time, default / off" "$(ratio "$cpu_k" "$cpu_k0") (${cpu_k}s, off ${cpu_k0}s)"
rm -rf "$work/half"
gen "$work/else" 100 2000 --elsewhere
side_by_side "$work/else" "k k0"
row "listings naming other areas' folders: default / off" "$(versus_off)"
rm -rf "$work/else"
gen "$work/lf" 100 2000 --lf
side_by_side "$work/lf" "k k0"
row "Unix line ends: default / off" "$(versus_off)"
rm -rf "$work/lf"

if [ "${BIG:-1}" != 0 ]; then
  echo "making 1,000 x 2,000 ..." >&2
  gen "$work/b2m" 1000 2000
  runs_saved=$runs; runs=3
  side_by_side "$work/b2m" "k"
  runs=$runs_saved
  row "per entry, 2M entries (1,000 x 2,000)" "$(per_entry_us "$med_k" 2000000) us, peak $(mib "$mem_k") MiB"
  rm -rf "$work/b2m"
fi

echo "making one folder of 200,000 files, and 20,000 areas ..." >&2
gen "$work/one" 100 2000 --layout=one
side_by_side "$work/one" "k f"
one_us=$(per_entry_us "$med_k" "$n200k")
row "one folder of 200,000 files, per entry" "${one_us} us ($(ratio "$one_us" "$ref_us") x the 2,000-file folders), peak $(mib "$mem_k") MiB; korvantx / floor $(ratio "$med_k" "$med_f")"
rm -rf "$work/one"
gen "$work/parent" 20000 10 --layout=parent
side_by_side "$work/parent" "k k0 f"
par_us=$(per_entry_us "$med_k" 200000)
row "20,000 areas of 10 files, per entry" "${par_us} us ($(ratio "$par_us" "$ref_us") x the 2,000-file folders), peak $(mib "$mem_k") MiB; korvantx / floor $(ratio "$med_k" "$med_f")"
row "20,000 areas: default / off" "$(versus_off)"
rm -rf "$work/parent"

# The bases of many shapes: for each, on all the cores, on two and on one, the default's time,
# no threads' and BASE's, in turn in the same loop.
shape_rows=()
shape() {  # label areas files [make_base options]
  local label=$1 areas=$2 files=$3 cores name
  shift 3
  echo "shape: $label ..." >&2
  gen "$work/shape" "$areas" "$files" "$@"
  for cores in "$CORES" "$two_cores" "$one_core"; do
    pin=$cores
    side_by_side "$work/shape" "k k0 b"
    name=$(echo "$cores" | tr ',' '\n' | awk -F- '{ n += (NF == 2) ? $2 - $1 + 1 : 1 } END { print n }')
    local versus_b="-"
    [ -z "$base_bin" ] || versus_b="$(ratio "$med_k" "$med_b") (${med_b}s)"
    shape_rows+=("$(printf "| %s | %s | %ss | %ss | %s | %s |" "$label" "$name" "$med_k" "$med_k0" \
      "$(ratio "$med_k" "$med_k0")" "$versus_b")")
  done
  pin=$CORES
  rm -rf "$work/shape"
}
if [ "${SHAPES:-1}" != 0 ]; then
  shape "1 x 100,000" 1 100000
  shape "10 x 10,000" 10 10000
  shape "100 x 2,000" 100 2000
  shape "1,000 x 100" 1000 100
  shape "5,000 x 20" 5000 20
  shape "20,000 x 10" 20000 10 --layout=parent
  # The run stops at its 32,767th area, every program alike (korvantx counts no more).
  shape "50,000 x 2 (32,767 areas read)" 50000 2 --layout=parent
  shape "600 areas of 5-120 files, two folders deep under 12 parents" 600 120 --layout=nested
  shape "50 areas naming other areas' folders, then 5,000 x 20" 5050 20 --elsewhere=50
fi

# System calls per entry of the run's own thread (the read-ahead threads' calls are left out:
# they settle the files beside the run), from the 100 x 2,000 base.
if command -v strace >/dev/null; then
  (cd "$work/b200k" && KORVANTX_DRIVE_C="$work/b200k" taskset -c "$CORES" strace -c \
      -o "$work/strace.txt" "$bin" FILES.FAR >/dev/null 2>&1) || true
  calls=$(awk -v n="$n200k" 'NR > 2 && $NF ~ /^[a-z_0-9]+$/ && $NF != "total" && $4 + 0 > n / 100 {
            printf "%s %.2f, ", $NF, $4 / n }' "$work/strace.txt")
  row "system calls per entry (the run's thread)" "${calls%, }"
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
    cold() {  # k|f|k0|b -> seconds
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
    row "cold 50 x 2,000 (loop, direct I/O): korvantx / floor" "$(ratio "$ck" "$cf") (korvantx ${ck}s, floor ${cf}s)"
    row "cold: default / off" "$(ratio "$ck" "$ck0") (off ${ck0}s)"
    # A cold board of hundreds of small areas: the nested base, on a fresh file system.
    mkfs.ext4 -q -F -N 400000 "$loop"
    mount "$loop" "$mnt"
    gen "$mnt" 600 120 --layout=nested
    umount "$mnt"
    : > "$work/ck.t"; : > "$work/ck0.t"; : > "$work/cb.t"
    for ((i = 0; i < runs; ++i)); do
      cold k >> "$work/ck.t"
      cold k0 >> "$work/ck0.t"
      [ -z "$base_bin" ] || cold b >> "$work/cb.t"
    done
    ck=$(median < "$work/ck.t"); ck0=$(median < "$work/ck0.t")
    row "cold 600 areas of 5-120 files, nested: default / off" "$(ratio "$ck" "$ck0") (default ${ck}s, off ${ck0}s)"
    if [ -n "$base_bin" ]; then
      cb=$(median < "$work/cb.t")
      row "cold nested: default / earlier build" "$(ratio "$ck" "$cb") (earlier ${cb}s)"
    fi
    losetup -d "$loop"; loop=""
  fi
fi

echo
echo "medians of $runs runs side by side on cores $CORES ($ncores cores); korvantx with its default read-ahead threads"
echo "(one per core beside the run's, at most 6; none on one core; up to 10 once the disk is slow)"
echo
echo "| measure | value |"
echo "|---|---|"
for r in "${rows[@]}"; do echo "$r"; done
if [ "${#shape_rows[@]}" -gt 0 ]; then
  echo
  echo "| base (areas x files) | cores | default | off | default / off | default / earlier build |"
  echo "|---|---|---|---|---|---|"
  for r in "${shape_rows[@]}"; do echo "$r"; done
fi
