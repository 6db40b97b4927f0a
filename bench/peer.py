#!/usr/bin/env python3
"""A plain Python program doing korvantx's job: the pointer file's areas, each listing's
entries, every listed file opened and its date and size looked up, names matched ignoring case
folder by folder (each folder listed once), one catalogue line per file in MASTER.CAT.

    peer.py POINTER      (run in the drive's folder, which stands for C:\\)
"""
import os
import sys
import time

listings = {}


def match(folder, part):
    names = listings.get(folder)
    if names is None:
        names = {}
        try:
            for name in sorted(os.listdir(folder)):
                names.setdefault(name.upper(), name)
        except OSError:
            pass
        listings[folder] = names
    return names.get(part.upper(), part)


def host_path(dos_path):
    parts = dos_path.split(":", 1)[-1].replace("/", "\\").split("\\")
    folder = os.getcwd()
    for part in [p for p in parts if p][:-1]:
        folder = os.path.join(folder, match(folder, part))
    return folder, match(folder, parts[-1])


def main():
    out = open("MASTER.CAT", "wb")
    area = 0
    with open(sys.argv[1], "rb") as ptr:
        for raw in ptr.read().split(b"\r\n"):
            line = raw.decode("latin-1")
            if not line or line[0] in ";!":
                continue
            if " " not in line:
                break
            area += 1
            listing = line.split(" ", 1)[0]
            label = "%3d" % area
            print("Working on pseudo-dir area :%s  %s" % (listing, label))
            prefix = listing[: listing.rfind("\\") + 1]
            folder, name = host_path(listing)
            with open(os.path.join(folder, name), "rb") as lst:
                for entry in lst.read().decode("latin-1").split("\r\n"):
                    if not entry or entry[0] in " *;!":
                        continue
                    mark = entry.find("' ")
                    if mark < 0:
                        continue
                    file_name = entry.split(" ", 1)[0]
                    uploader = entry[mark + 1: mark + 41].rstrip().upper()
                    full = (prefix + file_name).upper()
                    try:
                        f_folder, f_name = host_path(full)
                        fd = os.open(os.path.join(f_folder, f_name), os.O_RDONLY | os.O_NONBLOCK)
                        st = os.fstat(fd)
                        os.close(fd)
                    except OSError:
                        print("Can't open %s, this pseudo-dir needs to be cleaned !, skipping." % full)
                        continue
                    date = time.strftime("%m/%d/%y", time.localtime(st.st_mtime))
                    out.write(("%-13s%-10s% -8d%-44s%s\r\n" % (file_name, date, st.st_size,
                                                               uploader, label)).encode("latin-1"))
    out.close()


if __name__ == "__main__":
    main()
