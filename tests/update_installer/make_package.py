#!/usr/bin/env python3
"""Writes a gzip tarball for the update installer's tests.

    make_package.py OUT SPEC

SPEC is a JSON file: {"members": [...], "truncate": false}. Each member has a
"name" and a "type" ("file", "dir", "symlink", "hardlink", "chr", "fifo"),
and optionally "data" (a file's text), "size" (a file of that many random
bytes instead), "mode", "link" (a link's target) and "uid". With "truncate"
the tarball is cut to half its length.
"""
import io
import json
import os
import sys
import tarfile

TYPES = {
    "file": tarfile.REGTYPE,
    "dir": tarfile.DIRTYPE,
    "symlink": tarfile.SYMTYPE,
    "hardlink": tarfile.LNKTYPE,
    "chr": tarfile.CHRTYPE,
    "fifo": tarfile.FIFOTYPE,
}


def main():
    out, spec_path = sys.argv[1], sys.argv[2]
    with open(spec_path, encoding="utf-8") as spec_file:
        spec = json.load(spec_file)
    with tarfile.open(out, "w:gz") as tar:
        for member in spec["members"]:
            info = tarfile.TarInfo(member["name"])
            info.type = TYPES[member["type"]]
            info.mode = member.get("mode", 0o755 if member["type"] == "dir" else 0o644)
            info.uid = member.get("uid", 0)
            info.gid = member.get("uid", 0)
            info.linkname = member.get("link", "")
            if member["type"] == "chr":
                info.devmajor, info.devminor = 1, 3
            data = None
            if member["type"] == "file":
                data = os.urandom(member["size"]) if "size" in member else member.get("data", "").encode()
                info.size = len(data)
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    if spec.get("truncate"):
        with open(out, "r+b") as tarball:
            tarball.truncate(os.path.getsize(out) // 2)


if __name__ == "__main__":
    main()
