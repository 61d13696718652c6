#!/usr/bin/env python3
"""Gives the uninstaller that makensis writes its own strings in the version resource it shares with
the installer: uninstaller-version.py FILE KEY=VALUE...

makensis makes the uninstaller from the installer's own header, version resource included, and hands
it to this script (!uninstfinalize) before it stores it. Each KEY's value is rewritten in place, in
the room the installer's value takes, so no size or offset in the file changes; a value that does not
fit is an error, not a cut. The uninstaller checks itself when it starts: the CRC-32 in its last four
bytes, of all that lies between its first 512 bytes and them, is made anew."""
import struct
import sys
import zlib

CHECKED_FROM = 512  # the header that makensis leaves out of the uninstaller's CRC


def entries(data, start, end):
    """The version-resource entries between start and end: (offset, length, value length, key, value offset)."""
    at = start
    while at + 6 <= end:
        length, value_length, _ = struct.unpack_from("<HHH", data, at)
        if length == 0:
            break
        key_end = at + 6
        while data[key_end : key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6 : key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        yield at, length, value_length, key, value_at
        at = (at + length + 3) & ~3


def main():
    path, pairs = sys.argv[1], sys.argv[2:]
    wanted = dict(pair.split("=", 1) for pair in pairs)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    # Only a CRC that holds before is made anew after, so a file of another layout is not damaged.
    checked = zlib.crc32(data[CHECKED_FROM:-4]) == struct.unpack_from("<I", data, len(data) - 4)[0]
    root = data.find("VS_VERSION_INFO".encode("utf-16-le"))
    if root < 6:
        sys.exit(f"{path}: no version resource")
    root -= 6
    length, value_length, _ = struct.unpack_from("<HHH", data, root)
    children = (root + 6 + 32 + 3) & ~3
    children = (children + value_length + 3) & ~3
    done = set()
    for _, block_length, _, name, block_at in entries(data, children, root + length):
        if name != "StringFileInfo":
            continue
        for _, table_length, _, _, table_at in entries(data, block_at, block_at + block_length):
            for at, string_length, old_words, key, value_at in entries(data, table_at, table_at + table_length):
                if key not in wanted:
                    continue
                new = (wanted[key] + "\0").encode("utf-16-le")
                if len(new) > old_words * 2:
                    sys.exit(f"{path}: {key} {wanted[key]!r} is longer than the installer's value")
                data[value_at : value_at + old_words * 2] = new.ljust(old_words * 2, b"\0")
                struct.pack_into("<H", data, at + 2, len(new) // 2)
                done.add(key)
    missing = set(wanted) - done
    if missing:
        sys.exit(f"{path}: no {', '.join(sorted(missing))} in the version resource")
    if checked:
        struct.pack_into("<I", data, len(data) - 4, zlib.crc32(data[CHECKED_FROM:-4]))
    with open(path, "wb") as f:
        f.write(data)


main()
