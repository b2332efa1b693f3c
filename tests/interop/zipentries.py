#!/usr/bin/env python3
"""Tests a ZIP archive with Python's zipfile and lists its entries: zipentries.py ARCHIVE
Exits with status 1, naming the first bad entry, when testzip() finds one. Otherwise prints one
line per entry, tab-separated: the name (from the Info-ZIP Unicode Path extra field when one
matches the name field, else as zipfile decodes the name field), the compression method, 1 when
the central header carries a Zip64 extra field (else 0), and, comma-separated, the uncompressed
offsets at which the raw deflate data holds a sync marker (00 00 FF FF)."""
import struct
import sys
import zipfile
import zlib

ZIP64_FIELD = 0x0001
UNICODE_PATH_FIELD = 0x7075
UTF8_FLAG = 0x800
SYNC_MARKER = b"\x00\x00\xff\xff"
LOCAL_HEADER_SIZE = 30


def extra_fields(extra):
    while len(extra) >= 4:
        tag, size = struct.unpack("<HH", extra[:4])
        yield tag, extra[4:4 + size]
        extra = extra[4 + size:]


def name(info):
    # zipfile ignores the Unicode Path field; it holds the name whenever the name field's code
    # page cannot, and counts only while its CRC matches the name field.
    name_field = info.orig_filename.encode("utf-8" if info.flag_bits & UTF8_FLAG else "cp437")
    for tag, data in extra_fields(info.extra):
        if tag == UNICODE_PATH_FIELD and data[:1] == b"\x01" \
                and struct.unpack("<I", data[1:5])[0] == zlib.crc32(name_field):
            return data[5:].decode("utf-8")
    return info.orig_filename


def raw_data(archive_file, info):
    archive_file.seek(info.header_offset)
    header = archive_file.read(LOCAL_HEADER_SIZE)
    name_length, extra_length = struct.unpack("<HH", header[26:30])
    archive_file.seek(name_length + extra_length, 1)
    return archive_file.read(info.compress_size)


def sync_offsets(raw):
    # Inflating up to a true sync marker yields exactly the input deflated before it, so the
    # offset tells where the flush happened; a chance match of the bytes would show up as an
    # offset nobody expects.
    offsets = []
    at = raw.find(SYNC_MARKER)
    while at >= 0:
        offsets.append(len(zlib.decompressobj(-zlib.MAX_WBITS).decompress(raw[:at + 4])))
        at = raw.find(SYNC_MARKER, at + 1)
    return offsets


with zipfile.ZipFile(sys.argv[1]) as archive, open(sys.argv[1], "rb") as archive_file:
    bad = archive.testzip()
    if bad is not None:
        sys.exit(f"testzip: bad entry {bad}")
    for info in archive.infolist():
        deflated = info.compress_type == zipfile.ZIP_DEFLATED
        offsets = sync_offsets(raw_data(archive_file, info)) if deflated else []
        zip64 = int(any(tag == ZIP64_FIELD for tag, _ in extra_fields(info.extra)))
        print(f"{name(info)}\t{info.compress_type}\t{zip64}\t{','.join(map(str, offsets))}")
