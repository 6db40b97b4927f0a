#!/usr/bin/env python3
"""Generates a file base for the benchmark.

    make_base.py ROOT AREAS FILES [--layout=areas|parent|one|nested] [--missing=N] [--lf]
                 [--elsewhere[=N]] [--seed=S]

ROOT gets FILES.FAR (the pointer file) and, for the floor program, FLOOR.LST: one line per
listed file that exists, "host path<TAB>listed name<TAB>uploader<TAB>area label".

Layouts: "areas" (default) puts AREAS folders of FILES files under ROOT/Areas; "parent" is the
same with the folder names of 20,000-area bases (Area00001); "one" puts AREAS * FILES files in
one folder ROOT/Big, listed in AREAS listings of FILES lines each; "nested" is a board's shape:
AREAS folders two deep, ROOT/Files/Group01/Area001, in 12 groups one after the other, each area
with 5 to FILES files, as many as a random draw with the seed S (default 1) gives, so the same
arguments make the same base. Names stand in mixed case on
disk and in lower case in the listings; one listed file in 50 is missing (one in N with
--missing=N: 2 leaves half of them missing). --lf writes the pointer file and the listings with
Unix line ends; --elsewhere has each area's listing name its files as ..\\AREAnnn\\NAME, in the
folder of the area after it (--elsewhere=N: the first N areas only; the rest name their own).
The files are sparse (their sizes cost no disk blocks).
"""
import os
import random
import sys

GROUPS = 12


def main():
    root, areas, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    layout = "areas"
    missing = 50
    end = b"\r\n"
    elsewhere = 0
    seed = 1
    for arg in sys.argv[4:]:
        if arg.startswith("--layout="):
            layout = arg.split("=", 1)[1]
        elif arg.startswith("--missing="):
            missing = int(arg.split("=", 1)[1])
        elif arg == "--lf":
            end = b"\n"
        elif arg == "--elsewhere":
            elsewhere = areas
        elif arg.startswith("--elsewhere="):
            elsewhere = int(arg.split("=", 1)[1])
        elif arg.startswith("--seed="):
            seed = int(arg.split("=", 1)[1])
    os.makedirs(root, exist_ok=True)
    width = 5 if layout == "parent" else 3
    draw = random.Random(seed)
    per_group = (areas + GROUPS - 1) // GROUPS
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
    with open(os.path.join(root, "FILES.FAR"), "wb") as ptr, \
         open(os.path.join(root, "FLOOR.LST"), "wb") as floor:
        ptr.write(b"; generated file base" + end)
        for a in range(1, areas + 1):
            area_dir = "Area%0*d" % (width, a)
            label = b"%3d" % a
            count = files
            if layout == "nested":
                count = draw.randint(min(5, files), files)
                group = "Group%02d" % ((a - 1) // per_group + 1)
                folder = os.path.join(root, "Files", group, area_dir)
                lst_path = os.path.join(folder, "Files.lst")
                ptr.write(b"C:\\FILES\\%s\\%s\\FILES.LST Area %d%s" %
                          (group.upper().encode(), area_dir.upper().encode(), a, end))
            elif layout == "one":
                folder = os.path.join(root, "Big")
                lst_name = "Area%0*d.Lst" % (width, a)
                lst_path = os.path.join(folder, lst_name)
                ptr.write(b"C:\\BIG\\%s Area %d%s" % (lst_name.upper().encode(), a, end))
            else:
                folder = os.path.join(root, "Areas", area_dir)
                lst_path = os.path.join(folder, "Files.lst")
                ptr.write(b"C:\\AREAS\\%s\\FILES.LST Area %d%s" % (area_dir.upper().encode(), a, end))
            os.makedirs(folder, exist_ok=True)
            # With --elsewhere the files lie in the next area's folder (the last area's in the
            # first's), and the listing names them through "..".
            other = "Area%0*d" % (width, a % areas + 1)
            away = a <= elsewhere
            files_folder = os.path.join(root, "Areas", other) if away else folder
            os.makedirs(files_folder, exist_ok=True)
            with open(lst_path, "wb") as lst:
                for f in range(count):
                    number = (a - 1) * files + f if layout == "one" else f
                    name = "File%07d.Zip" % number if layout == "one" else "File%05d.Zip" % f
                    uploader = b"Uploader %d" % (f % 50)
                    listed = name.lower().encode()
                    if away:
                        listed = b"..\\" + other.lower().encode() + b"\\" + listed
                    lst.write(b"%s  A generated file, number %d  ' %s%s" % (listed, f, uploader, end))
                    if f % missing == missing - 1:
                        continue  # listed but missing
                    path = os.path.join(files_folder, name)
                    fd = os.open(path, flags, 0o644)
                    os.ftruncate(fd, (number * 7919) % 99991)
                    os.close(fd)
                    floor.write(b"%s\t%s\t%s\t%s\n" % (path.encode(), name.lower().encode(),
                                                        uploader.upper(), label))


if __name__ == "__main__":
    main()
