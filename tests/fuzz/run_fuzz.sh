#!/usr/bin/env bash
# Builds one of our fuzzers with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time over a small
# seed corpus made fresh for each run.
#   run_fuzz.sh FUZZER SOURCE_ROOT OUTPUT_DIR build
#   run_fuzz.sh FUZZER SOURCE_ROOT OUTPUT_DIR run [SECONDS]
set -euo pipefail
name="$1"
root="$2"
out="$3"
mode="${4:-run}"
seconds="${5:-30}"
cxx="${CLANGXX:-clang++}"
fuzzer="$out/$name"
corpus="$out/${name}_corpus"

case "$name" in
  phone_request_fuzz)
    sources=("$root/src/net/phone_request.cpp" "$root/src/core/text.cpp")
    libs=()
    ;;
  zip_reader_fuzz)
    sources=("$root/src/core/archive/zip_reader.cpp" "$root/src/core/archive/zip_codecs.cpp"
             "$root/src/core/archive/deflate64.cpp" "$root/src/core/archive/ppmd.cpp"
             "$root/src/core/archive/zip_format.cpp" "$root/src/core/text.cpp")
    libs=(-lz -lbz2 -llzma -lzstd -larchive)
    ;;
  tar_reader_fuzz)
    sources=("$root/src/core/archive/tar_reader.cpp")
    libs=()
    ;;
  xls_reader_fuzz)
    office="$root/src/attachments/office"
    sources=("$office/xls_text.cpp" "$office/biff_workbook.cpp" "$office/biff_formula.cpp"
             "$office/compound_file.cpp" "$office/spreadsheet_text.cpp" "$root/src/core/text.cpp")
    libs=()
    ;;
  svg_validator_fuzz)
    graphics="$root/src/presentation/graphics"
    sources=("$graphics"/svg_*.cpp "$out/svg_vocabulary_json.cpp" "$root"/src/core/json/*.cpp
             "$root/src/core/text.cpp")
    libs=(-lexpat)
    ;;
  html_evidence_fuzz)
    web="$root/src/web_search"
    sources=("$web/page_evidence.cpp" "$web/html_document.cpp" "$web/bounded_html_parse.cpp" "$web/excerpts.cpp"
             "$web/query_profile.cpp" "$web/page_url.cpp" "$web/address_policy.cpp" "$web/unicode_text.cpp" "$root/src/core/url.cpp"
             "$root/src/core/url_host.cpp" "$root/src/core/percent.cpp" "$root/src/core/hex.cpp" "$root/src/core/text.cpp")
    libs=(-lgumbo -licuuc)
    ;;
  sitemap_reader_fuzz)
    sources=("$root/src/web_search/sitemap_reader.cpp" "$root/src/core/text.cpp")
    libs=(-lexpat)
    ;;
  drop_data_fuzz)
    drop="$root/src/drop"
    sources=("$drop/page_drop.cpp" "$drop/web_images.cpp" "$drop/drag_formats.cpp" "$drop/utf16.cpp"
             "$root/src/storage/image_url_rules.cpp" "$root"/src/core/json/*.cpp "$root/src/core/url.cpp"
             "$root/src/core/url_host.cpp" "$root/src/core/percent.cpp" "$root/src/core/hex.cpp" "$root/src/core/text.cpp")
    libs=(-licuuc)
    ;;
  *)
    echo "unknown fuzzer $name" >&2
    exit 2
    ;;
esac

# libstdc++ shows <expected> only to compilers that announce full C++20
# concepts, which clang does from version 19; clang 16 compiles it once told so.
concepts=(-D__cpp_concepts=202002L -Wno-macro-redefined)

mkdir -p "$out"
if [[ ! -x "$fuzzer" || "$mode" == build ]]; then
  if [[ "$name" == svg_validator_fuzz ]]; then
    # The element and attribute lists are compiled in, as in the program.
    cmake -DINPUT="$graphics/svg_vocabulary.json" -DOUTPUT="$out/svg_vocabulary_json.cpp" \
      -DHEADER=presentation/graphics/svg_vocabulary.hpp -DNAMESPACE=velmora::presentation::graphics \
      -DVARIABLE=svg_vocabulary_json -P "$root/src/context/embed_file.cmake"
  fi
  "$cxx" -std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined "${concepts[@]}" -I"$root/src" -I"$root/tests" \
    "$root/tests/fuzz/$name.cpp" "${sources[@]}" "${libs[@]}" -o "$fuzzer"
fi
[[ "$mode" == build ]] && exit 0

rm -rf "$corpus"
mkdir -p "$corpus"
case "$name" in
  phone_request_fuzz)
    printf '\x07GET /?text=hi&key=k HTTP/1.1\r\nHost: a\r\n\r\n' > "$corpus/get"
    printf '\x03POST /?name=a.png HTTP/1.1\r\nContent-Type: image/png\r\nContent-Length: 4\r\n\r\nabcd' > "$corpus/post"
    printf '\x10PUT / HTTP/1.1\r\nContent-Length: +18446744073709551615\r\n\r\nx' > "$corpus/huge"
    printf '\x01 \t\r\n\r\n' > "$corpus/blank"
    printf '\x20OPTIONS /x?a=%%zz&b=+%%2B HTTP/1.1\r\nX:\r\n:y\r\n\r\n' > "$corpus/odd"
    ;;
  zip_reader_fuzz)
    python3 - "$corpus" <<'PY'
import sys, zipfile
for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA):
    with zipfile.ZipFile(f"{sys.argv[1]}/m{method}.zip", "w", compression=method) as z:
        z.comment = b"seed"
        z.writestr("a.txt", "hello " * 20)
        z.writestr("dir/", "")
PY
    # Deflate64 and PPMd members as 7-Zip writes them.
    printf '%s\n' "$(seq 1 3000)" > "$corpus/seed.txt"
    for method in Deflate64 PPMd; do
      7z a -tzip -mm=$method "$corpus/$method.zip" "$corpus/seed.txt" > /dev/null
    done
    rm "$corpus/seed.txt"
    ;;
  tar_reader_fuzz)
    # Each format Python writes, with long names, links and pax records.
    python3 - "$corpus" <<'PY'
import io, sys, tarfile
for name, fmt in (("pax", tarfile.PAX_FORMAT), ("gnu", tarfile.GNU_FORMAT), ("ustar", tarfile.USTAR_FORMAT)):
    with tarfile.open(f"{sys.argv[1]}/{name}.tar", "w", format=fmt) as t:
        t.pax_headers = {"comment": "seed"} if fmt == tarfile.PAX_FORMAT else {}
        for member, data in (("a.txt", b"hello"), ("dir/" + "n" * (90 if fmt == tarfile.USTAR_FORMAT else 120), b"x" * 600)):
            info = tarfile.TarInfo(member); info.size = len(data)
            t.addfile(info, io.BytesIO(data))
        link = tarfile.TarInfo("link"); link.type = tarfile.SYMTYPE; link.linkname = "a.txt"
        t.addfile(link)
PY
    ;;
  xls_reader_fuzz)
    # The fuzzer wraps inputs that start with an odd byte into a compound file,
    # so a bare BIFF8 workbook stream is seed enough.
    python3 - "$corpus" <<'PY'
import struct, sys
def rec(t, d): return struct.pack("<HH", t, len(d)) + d
bof = lambda kind: rec(0x0809, struct.pack("<HH", 0x0600, kind) + bytes(12))
name = b"S"
sheet_at = len(bof(5)) + len(rec(0x85, bytes(8) + name)) + len(rec(0xFC, struct.pack("<II", 1, 1) + b"\x02\x00\x00hi")) + 4
globals_ = bof(5) + rec(0x85, struct.pack("<IBBBB", sheet_at, 0, 0, 1, 0) + name) \
    + rec(0xFC, struct.pack("<II", 1, 1) + b"\x02\x00\x00hi") + rec(0x0A, b"")
cells = rec(0x203, struct.pack("<HHHd", 0, 0, 0, 2.5)) + rec(0xFD, struct.pack("<HHHI", 0, 1, 0, 0)) \
    + rec(0xBD, struct.pack("<HHHIHIH", 1, 0, 0, 6, 0, 10, 1)) \
    + rec(0x06, struct.pack("<HHHdHIH", 2, 0, 0, 3.0, 0, 0, 9) + b"\x44\x00\x00\x00\xc0\x1e\x02\x00\x03")
open(f"{sys.argv[1]}/workbook", "wb").write(b"\x01" + globals_ + bof(0x10) + cells + rec(0x0A, b""))
PY
    ;;
  svg_validator_fuzz)
    ns='xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"'
    printf '<svg %s/>' "$ns" > "$corpus/minimal"
    printf '<svg %s><defs><linearGradient id="g"><stop offset="0"/></linearGradient><filter id="f"><feGaussianBlur stdDeviation="2"/><feComponentTransfer><feFuncR type="table" tableValues="0 1"/></feComponentTransfer></filter></defs><rect fill="url(#g)" filter="url(#f)" paint-order="stroke fill"/></svg>' "$ns" > "$corpus/filters"
    printf '<svg %s><mask id="m"><rect mask="url(#m)"/></mask><text>&amp;&#x41;&nbsp;</text></svg>' "$ns" > "$corpus/cycle"
    printf '<?xml version="1.0"?><!DOCTYPE svg><svg %s width="10em"><script/></svg>' "$ns" > "$corpus/refused"
    ;;
  html_evidence_fuzz)
    printf '<html><head><title>Annual</title></head><body><main><h2>Prices</h2><p>单位：元</p><table><tr><td></td><td>2023</td><td>2024</td></tr><tr><td rowspan=2>Annual price</td><td colspan=1>12</td><td>15</td></tr><tr><td>13</td><td>16</td></tr></table><p>The annual price rose in 2024!</p><a href="/a.pdf">Annual report</a></main></body></html>' > "$corpus/table"
    printf '<title>Just a moment</title><input type=password><script type="application/ld+json">{"isAccessibleForFree":false}</script>' > "$corpus/wall"
    printf '<div style="display:none">x</div><table><tr><th scope=row>a</th><td colspan=49>b</td></tr><table><tr><td>电池</td></tr></table></table>' > "$corpus/nested"
    ;;
  sitemap_reader_fuzz)
    printf '<?xml version="1.0" encoding="UTF-8"?><?xml-stylesheet href="s.xsl"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"><url><loc>https://a.example.com/1</loc></url><url><loc><![CDATA[https://a.example.com/2?a=1&b=2]]></loc></url></urlset>' > "$corpus/urlset"
    printf '<sitemapindex><sitemap><loc>https://a.example.com/s.xml</loc></sitemap></sitemapindex>' > "$corpus/index"
    printf '<!DOCTYPE urlset [<!ENTITY e "x">]><urlset><url><loc>&e;</loc></url></urlset>' > "$corpus/doctype"
    ;;
  drop_data_fuzz)
    python3 - "$corpus" <<'PY'
import json, struct, sys
head = json.dumps({"types": {"text/html": "<img src='https://a.example/x.png'>"},
                   "files": [{"name": "a.png", "size": 4, "sent": True}], "screen": [1, 2]}).encode()
open(f"{sys.argv[1]}/page", "wb").write(b"\x00" + struct.pack("<I", len(head)) + head + b"\x89PNG")
open(f"{sys.argv[1]}/html", "wb").write(b"\x01<img srcset='https://a.example/s.jpg 1x, https://a.example/l.jpg 2x' "
                                        b"data-src=\"//c.example/y.webp\">https%3A%2F%2Fb.example%2Fz.gif%26pn%3D1")
def utf16(text):
    raw = text.encode("utf-16-le")
    return struct.pack("<I", len(raw) // 2) + raw + b"\x00" * ((4 - len(raw) % 4) % 4)
body = struct.pack("<I", 1) + utf16("application/davore-item-id") + utf16("item-1")
open(f"{sys.argv[1]}/custom", "wb").write(b"\x02" + struct.pack("<I", len(body)) + body)
record = bytearray(592); record[68:72] = struct.pack("<I", 9); name = "a.png".encode("utf-16-le"); record[72:72 + len(name)] = name
open(f"{sys.argv[1]}/descriptor", "wb").write(b"\x07" + struct.pack("<I", 1) + bytes(record))
PY
    ;;
esac

# Findings go beside the fuzzer, never into the folder CTest runs in.
exec "$fuzzer" -artifact_prefix="$out/" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "$corpus"
