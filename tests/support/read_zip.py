#!/usr/bin/env python3
"""Reads a ZIP archive with Python's zipfile and prints what a test checks as JSON.

Usage: read_zip.py ARCHIVE [--count]
Every entry is read in full, so a CRC or size mismatch fails the run (exit 1).
With --count only the number of entries is printed, for archives of many.
"""
import hashlib
import json
import sys
import zipfile


def main() -> int:
    with zipfile.ZipFile(sys.argv[1]) as archive:
        bad = archive.testzip()
        if "--count" in sys.argv[2:]:
            json.dump({"badEntry": bad, "count": len(archive.infolist())}, sys.stdout)
            return 0
        entries = []
        for info in archive.infolist():
            data = archive.read(info)
            entries.append({
                "name": info.filename,
                "size": info.file_size,
                "compressedSize": info.compress_size,
                "method": info.compress_type,
                "crc": info.CRC,
                "comment": info.comment.decode("utf-8", "replace"),
                "flags": info.flag_bits,
                "extractVersion": info.extract_version,
                "externalAttributes": info.external_attr,
                "dateTime": list(info.date_time),
                "isDir": info.is_dir(),
                "sha256": hashlib.sha256(data).hexdigest(),
                "text": data.decode("utf-8", "replace") if len(data) <= 65536 else None,
            })
        json.dump({
            "badEntry": bad,
            "comment": archive.comment.decode("utf-8", "replace"),
            "entries": entries,
        }, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
