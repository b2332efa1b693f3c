#!/usr/bin/env python3
"""What a ZIP client gives back of an archive, one line per entry, sorted: the name, a tab and
the SHA-256 of the entry's bytes (directories end in "/" and have no digest).
  client_entries.py zipfile ARCHIVE            Python's zipfile reads every entry
  client_entries.py ziptool ARCHIVE [PASSWORD]  libzip's ziptool checks the archive, names and
                                               reads every entry
  client_entries.py tree DIR                   a tree that a client extracted: files, folders,
                                               and links by their target, as an archive holds them
  client_entries.py times DIR                  the files of a tree and their modification times,
                                               in whole seconds since 1970
  client_entries.py extended-times ARCHIVE     exits 1 unless every entry's central header
                                               carries Info-ZIP's extended timestamp (0x5455)
"""
import hashlib
import os
import re
import struct
import subprocess
import sys
import zipfile


def line(name, data=None):
    return name if data is None else name + "\t" + hashlib.sha256(data).hexdigest()


def by_zipfile(archive):
    with zipfile.ZipFile(archive) as z:
        return [line(i.filename) if i.is_dir() else line(i.filename, z.read(i)) for i in z.infolist()]


def ziptool(archive, *command):
    # -c: libzip checks the archive's consistency (local against central headers) first.
    return subprocess.run(["ziptool", "-c", archive, *command], check=True,
                          capture_output=True).stdout


def by_ziptool(archive, password=None):
    unlock = ["set_password", password] if password else []
    count = int(ziptool(archive, "get_num_entries", "0").split()[0])
    lines = []
    for index in range(count):
        stat = ziptool(archive, "stat", str(index)).decode("utf-8")
        name = re.search(r"^name: '(.*)'$", stat, re.M).group(1)
        if name.endswith("/"):
            lines.append(line(name))
        else:
            lines.append(line(name, ziptool(archive, *unlock, "cat", str(index))))
    return lines


def by_tree(root):
    lines = []
    for folder, dirs, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        prefix = "" if relative == "." else relative + "/"
        for d in list(dirs):
            path = os.path.join(folder, d)
            if os.path.islink(path):
                dirs.remove(d)
                files.append(d)
            else:
                lines.append(line(prefix + d + "/"))
        for f in files:
            path = os.path.join(folder, f)
            if os.path.islink(path):
                lines.append(line(prefix + f, os.readlink(path).encode("utf-8", "surrogateescape")))
            else:
                with open(path, "rb") as source:
                    lines.append(line(prefix + f, source.read()))
    return lines


def times(root):
    lines = []
    for folder, _, files in os.walk(root):
        for f in files:
            path = os.path.join(folder, f)
            if not os.path.islink(path):
                lines.append(os.path.relpath(path, root) + "\t" + str(int(os.stat(path).st_mtime)))
    return lines


def fields(extra):
    while len(extra) >= 4:
        tag, size = struct.unpack("<HH", extra[:4])
        yield tag
        extra = extra[4 + size:]


def extended_times(archive):
    with zipfile.ZipFile(archive) as z:
        if not all(0x5455 in fields(i.extra) for i in z.infolist()):
            sys.exit(1)
    return []


def main():
    readers = {"zipfile": by_zipfile, "ziptool": by_ziptool, "tree": by_tree, "times": times,
               "extended-times": extended_times}
    sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape")
    for entry in sorted(readers[sys.argv[1]](*sys.argv[2:])):
        print(entry)


if __name__ == "__main__":
    main()
