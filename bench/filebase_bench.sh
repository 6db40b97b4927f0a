#!/usr/bin/env bash
# Benchmark: a generated file base of AREAS areas of FILES files each (100 x 2,000 by default),
# names in mixed case on disk and lower case in the listings. Prints the run's wall time and
# peak memory, then the system calls per listed file, and checks that peak memory does not grow
# with the number of entries (a tenth of the areas must peak within 1 MiB of the whole run).
#
#   bench/filebase_bench.sh [BUILD_DIR] [AREAS] [FILES]
set -euo pipefail
build=${1:-build}
areas=${2:-100}
files=${3:-2000}
bin=$(cd "$build" && pwd)/korvantx
[ -x "$bin" ] || { echo "no korvantx in $build; build it first" >&2; exit 2; }

base=$(mktemp -d /tmp/korvantx-bench-XXXXXX)
trap 'rm -rf "$base"' EXIT

make_base() {  # folder areas files
  local dir=$1 n=$2 m=$3
  mkdir -p "$dir"
  : > "$dir/FILES.FAR"
  python3 - "$dir" "$n" "$m" <<'PY'
import os, sys
root, areas, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(os.path.join(root, "FILES.FAR"), "wb") as ptr:
    ptr.write(b"; generated file base\r\n")
    for a in range(1, areas + 1):
        folder = os.path.join(root, "Areas", "Area%03d" % a)
        os.makedirs(folder, exist_ok=True)
        ptr.write(b"C:\\AREAS\\AREA%03d\\FILES.LST Area %d\r\n" % (a, a))
        with open(os.path.join(folder, "Files.lst"), "wb") as lst:
            for f in range(files):
                name = "File%05d.Zip" % f
                with open(os.path.join(folder, name), "wb") as out:
                    out.write(b"x" * (f % 997))
                lst.write(b"%s  A generated file, number %d  ' Uploader %d\r\n"
                          % (name.lower().encode(), f, f % 50))
PY
}

run_once() {  # folder -> prints "seconds KiB"
  local dir=$1
  (cd "$dir" && KORVANTX_DRIVE_C="$dir" /usr/bin/time -f "%e %M" "$bin" FILES.FAR \
      >/dev/null 2>"$dir/time.txt") || true
  tail -n 1 "$dir/time.txt"
}

echo "generating $areas areas of $files files in $base ..."
make_base "$base/full" "$areas" "$files"
small_areas=$(( areas / 10 > 0 ? areas / 10 : 1 ))
make_base "$base/small" "$small_areas" "$files"

read -r secs kib < <(run_once "$base/full")
lines=$(wc -l < "$base/full/MASTER.CAT")
echo "full run: $areas areas x $files files = $lines catalogue lines in ${secs}s, peak ${kib} KiB"
read -r ssecs skib < <(run_once "$base/small")
echo "tenth:    $small_areas areas in ${ssecs}s, peak ${skib} KiB"

if command -v strace >/dev/null; then
  (cd "$base/small" && KORVANTX_DRIVE_C="$base/small" strace -f -c -o "$base/strace.txt" \
      "$bin" FILES.FAR >/dev/null) || true
  entries=$(( small_areas * files ))
  echo "system calls over $entries listed files (from strace -c):"
  awk -v n="$entries" 'NR>2 && $NF ~ /^(openat|close|newfstatat|statx|fstat|getdents64|read|write|lseek)$/ {
        printf "  %-11s %9d  (%.2f per file)\n", $NF, $4, $4 / n }' "$base/strace.txt"
fi

if (( kib > skib + 1024 )); then
  echo "FAIL: peak memory grows with the number of entries ($skib KiB -> $kib KiB)" >&2
  exit 1
fi
echo "ok: peak memory flat"
