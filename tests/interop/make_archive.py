#!/usr/bin/env python3
"""Makes a ZIP archive with Python's zipfile: make_archive.py OUT [options] NAME=TEXT ...
  --comment TEXT   the archive comment
  --zip64          force Zip64 records for every entry
  --stored         store instead of deflating
  --count N        N more empty entries named e00000 ...
  --prefix N       N bytes of stub in front, offsets counted from the file's start
  --tree DIR       every file and directory below DIR, with its time and Unix mode, named
                   relative to DIR"""
import argparse
import pathlib
import shutil
import zipfile

parser = argparse.ArgumentParser()
parser.add_argument("out")
parser.add_argument("entries", nargs="*")
parser.add_argument("--comment", default="")
parser.add_argument("--zip64", action="store_true")
parser.add_argument("--stored", action="store_true")
parser.add_argument("--count", type=int, default=0)
parser.add_argument("--prefix", type=int, default=0)
parser.add_argument("--tree")
args = parser.parse_args()

method = zipfile.ZIP_STORED if args.stored else zipfile.ZIP_DEFLATED
with open(args.out, "wb") as out:
    out.write(b"S" * args.prefix)
with zipfile.ZipFile(args.out, "a", compression=method) as archive:
    for entry in args.entries:
        name, text = entry.split("=", 1)
        info = zipfile.ZipInfo(name, date_time=(2024, 5, 17, 13, 33, 20))
        info.compress_type = method
        with archive.open(info, "w", force_zip64=args.zip64) as f:
            f.write(text.encode())
    for i in range(args.count):
        archive.writestr(zipfile.ZipInfo(f"e{i:05d}"), b"")
    for path in sorted(pathlib.Path(args.tree).rglob("*")) if args.tree else []:
        name = str(path.relative_to(args.tree))
        if path.is_dir():
            archive.write(path, name)
            continue
        # write() cannot force Zip64; open() can, given the ZipInfo that write() would make.
        info = zipfile.ZipInfo.from_file(path, name)
        info.compress_type = method
        with open(path, "rb") as source, archive.open(info, "w", force_zip64=args.zip64) as target:
            shutil.copyfileobj(source, target)
    archive.comment = args.comment.encode()
