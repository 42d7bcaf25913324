#!/usr/bin/env bash
# Runs one of our fuzzers (built by the clang build tree tests/fuzz/sanitized
# with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) for a
# bounded time over a small seed corpus made fresh for each run.
#   run_fuzz.sh FUZZER_PROGRAM OUTPUT_DIR [SECONDS]
set -euo pipefail
fuzzer="$1"
out="$2"
seconds="${3:-30}"
name="$(basename "$fuzzer")"
corpus="$out/${name}_corpus"
[[ -x "$fuzzer" ]] || { echo "run_fuzz.sh: $fuzzer is not built (build the target velmora_fuzzers)" >&2; exit 1; }

# The seeds are written with Debian's Python, the one the test packages
# install (a python3 earlier on PATH may be a version manager's shim).
python3=/usr/bin/python3

mkdir -p "$out"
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
    "$python3" - "$corpus" <<'PY'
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
    "$python3" - "$corpus" <<'PY'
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
    "$python3" - "$corpus" <<'PY'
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
  skills_input_fuzz)
    a=$(printf 'a%.0s' $(seq 40))
    { printf '\x00001e# service=git-upload-pack\n0000'; printf '%04x%s HEAD\0symref=HEAD:refs/heads/main agent=x\n' 86 "$a";
      printf '%04x%s refs/heads/main\n' 61 "$a"; printf '0000'; } > "$corpus/refs"
    printf '\x01{"tree":[{"path":"s/SKILL.md","type":"blob","mode":"100644","sha":"%s","size":3},{"path":"s/d","type":"tree"},{"path":"s/D/x","type":"blob","mode":"120000","sha":"%s","size":1}],"truncated":false}' "$a" "$a" > "$corpus/tree"
    "$python3" - "$corpus" <<'PY'
import sys, zipfile
with zipfile.ZipFile(f"{sys.argv[1]}/seed.zip", "w", compression=zipfile.ZIP_DEFLATED) as z:
    z.comment = b"0" * 40
    z.writestr("r/", "")
    z.writestr("r/s/SKILL.md", "---\nname: s\n---\n")
    z.writestr("r/s/run.py", "print(1)")
data = open(f"{sys.argv[1]}/seed.zip", "rb").read()
open(f"{sys.argv[1]}/seed.zip", "wb").write(b"\x02" + data)
PY
    printf '\x03\xef\xbb\xbf---\r\nname: "x"\r\ndescription: >\r\n  a\r\n  b\r\n---\r\nUse python, MCP and 图像.' > "$corpus/skill"
    ;;
  video_probe_fuzz)
    # Answers as FFprobe writes them: the video probe and the timing probe.
    printf '{"programs":[],"streams":[{"width":1920,"height":1080,"avg_frame_rate":"30000/1001","duration":"10.010000","nb_frames":"300"}],"format":{"duration":"10.026000"}}' > "$corpus/video"
    printf '{"packets":[{"duration_time":"0.033333"},{"duration_time":"0.050000"},{"duration_time":"N/A"}],"streams":[{"avg_frame_rate":"25/1","r_frame_rate":"50/1","nb_frames":12}],"format":{"duration":"N/A"}}' > "$corpus/timing"
    printf '{"streams":[{"avg_frame_rate":"0/0","duration":"1e400","nb_frames":"+18446744073709551615"}]}' > "$corpus/edges"
    ;;
  rhino_catalog_fuzz)
    printf '{"schema":1,"current":{"runtime":{"catalog":"%s","id":"runtime"}},"previous":null,"highest":{"runtime":3}}' "$(printf 'a%.0s' {1..64})" > "$corpus/state"
    printf '{"schema":1,"channel":"rhino-v1","hostApi":1,"components":[{"id":"plugin9","version":"1.0","revision":2,"url":"https://mirror.example/acct/velmora/releases/download/rhino-updates/rhino-plugin9-1.0-2.bundle.json","sha256":"%s","size":10}]}' "$(printf 'b%.0s' {1..64})" > "$corpus/catalog"
    printf '{"signed":"e30=","signature":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="}' > "$corpus/envelope"
    printf '{"schema":1,"id":"plugin9","files":{"Velmora.Rhino.rhp":"TVo="}}' > "$corpus/bundle"
    ;;
  rhino_manifest_fuzz)
    printf '{"libraries":{"Other/9.9.9":{},"Velmora.Rhino/0.1.0-beta.36.17+build.5":{"type":"project"}}}' > "$corpus/manifest"
    printf '{"libraries":{"Velmora.Rhino/01.0.0":{}}}' > "$corpus/leading-zero"
    ;;
  rhino_yak_manifest_fuzz)
    printf 'name: velmora-rhino\nversion: 0.1.0\r\n' > "$corpus/manifest"
    printf '\xef\xbb\xbf  name: "velmora-rhino"  \r\n' > "$corpus/quoted"
    ;;
  rhino_descriptor_fuzz)
    printf '{"protocol":1,"url":"http://127.0.0.1:41234/","token":"%s","instanceId":"%s","processId":12,"backgroundOnly":true}' "$(printf 'f%.0s' {1..64})" "$(printf 'a%.0s' {1..32})" > "$corpus/descriptor"
    printf '{"protocol":1,"url":"http://127.0.0.1:80","token":"x","instanceId":"y"}' > "$corpus/refused"
    ;;
  vuzer_scene_fuzz)
    "$python3" - "$corpus" <<'PY'
import json, struct, sys, zlib
out = sys.argv[1]
bin_ = struct.pack("<12f", 0,0,0, 1,0,0, 0,1,0, 0,0,1) + struct.pack("<12H", 0,2,1, 0,1,3, 0,3,2, 1,2,3)
doc = {"asset": {"version": "2.0"}, "buffers": [{"byteLength": 72}],
       "bufferViews": [{"buffer": 0, "byteLength": 48}, {"buffer": 0, "byteOffset": 48, "byteLength": 24}],
       "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3"},
                     {"bufferView": 1, "componentType": 5123, "count": 12, "type": "SCALAR"}],
       "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "mode": 4}]}],
       "nodes": [{"name": "box", "mesh": 0, "children": [1]}, {"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0}
js = json.dumps(doc).encode(); js += b" " * (-len(js) % 4)
glb = struct.pack("<4sII", b"glTF", 2, 12 + 8 + len(js) + 8 + len(bin_)) + struct.pack("<II", len(js), 0x4E4F534A) + js \
    + struct.pack("<II", len(bin_), 0x004E4942) + bin_
open(f"{out}/scene.glb", "wb").write(glb)
ihdr = b"IHDR" + struct.pack(">IIBBBBB", 512, 512, 8, 0, 0, 0, 0)
png = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + ihdr + struct.pack(">I", zlib.crc32(ihdr)) \
    + struct.pack(">I", 0) + b"IEND" + struct.pack(">I", zlib.crc32(b"IEND"))
open(f"{out}/preview.png", "wb").write(png)
open(f"{out}/source", "w").write('units("mm")\n# 注释\ndef ring(r) = torus(r, 1)\nring(5) | move(1, 2.5, 3)\ntext3d("a")\n')
PY
    ;;
  knowledge_pdf_fuzz)
    # Two text pages and an image-only page, as the knowledge tests make them.
    "$python3" - "$corpus" <<'PY'
import sys
pages = ["BT /F1 12 Tf 20 100 Td (First page) Tj ET", "q 50 0 0 50 20 20 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x10\x80\x80\x10 EI Q",
         "BT /F1 12 Tf 20 100 Td (Second) Tj ET"]
objs = ["<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (4 + 2 * i) for i in range(len(pages))), len(pages)),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
for i, c in enumerate(pages):
    objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (5 + 2 * i))
    objs.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(c.encode("latin-1")), c))
out = "%PDF-1.4\n"; offs = []
for n, o in enumerate(objs):
    offs.append(len(out.encode("latin-1"))); out += "%d 0 obj\n%s\nendobj\n" % (n + 1, o)
x = len(out.encode("latin-1"))
out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + "".join("%010d 00000 n \n" % o for o in offs)
out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(sys.argv[1] + "/three.pdf", "wb").write(out.encode("latin-1"))
PY
    ;;
  pontis_wire_fuzz)
    printf '1|4242|%s|velmora-render-%s' "$(printf 'a%.0s' $(seq 64))" "$(printf 'b%.0s' $(seq 64))" > "$corpus/endpoint"
    printf '1|0|x|n|with|bars' > "$corpus/bars"
    # A hello: magic, version 1, type 1, flags 6, a 64-character credential at offset 64.
    "$python3" - "$corpus" <<'PY'
import struct, sys
hello = bytearray(16520)
hello[0:28] = b"1RVQ" + struct.pack("<6I", 1, 1, 0, 0, 0, 6)
hello[64:128] = b"c" * 64
open(f"{sys.argv[1]}/hello", "wb").write(bytes(hello))
refusal = bytearray(hello); refusal[8:12] = struct.pack("<I", 6); refusal[64:80] = b"12345\0".ljust(16, b"\0")
refusal[129:129 + 17] = b"protocol-mismatch"
open(f"{sys.argv[1]}/refusal", "wb").write(bytes(refusal))
PY
    ;;
  update_manifest_fuzz)
    printf '{"version":"v10.2.0","sha256":" AB cd ","size":"+12","urls":["https://a.test/x",{"name":"m","url":"[x](https://b.test/y))"}],"platforms":{"linux-x86_64":{"url":"https://c.test/z","signature":"dW50cnVzdGVkIGNvbW1lbnQ6IHgKUlVRPQp0cnVzdGVkIGNvbW1lbnQ6IHQKQUFBPQo="},"Windows-arm64":{"size":3}},"url":"https://gitee.com/q"}' > "$corpus/full"
    printf '{"plugins":{"updater":{"endpoints":["https://x.test/latest.json",42]}},"pubkey":"dW50cnVzdGVkIGNvbW1lbnQ6IGsKUldRPQo="}' > "$corpus/config"
    printf '1.2.3-beta.4' > "$corpus/version"
    ;;
  bridge_request_fuzz)
    id=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
    head="Host: 127.0.0.1:43951\r\nOrigin: chrome-extension://$id\r\nX-Velmora-Extension-Id: $id\r\nContent-Type: application/json"
    body='{"type":"image_drag_started","extensionId":"'$id'","browser":"chrome","extensionVersion":"1.2","protocolVersion":2,"credential":"00","payload":{"dragId":"drag_0001","chunkIndex":1,"width":3}}'
    printf '\x07POST /v1/image-drag-started HTTP/1.1\r\n%b\r\nContent-Length: %d\r\n\r\n%s' "$head" "${#body}" "$body" > "$corpus/post"
    printf '\x03OPTIONS /v1/pair HTTP/1.1\r\n%b\r\n\r\n' "$head" > "$corpus/options"
    printf '\x10GET / HTTP/1.1\r\nContent-Length: +18446744073709551616\r\n\r\n' > "$corpus/huge"
    ;;
  drop_data_fuzz)
    "$python3" - "$corpus" <<'PY'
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
  page_structure_fuzz)
    printf '{"url":"https://example.com/","structure":{"kind":"rendered-page-layout","viewport":[800,600],"boxFields":["left","top","width","height"],"limited":false,"elements":[{"tag":"div","depth":1,"box":[0,0,800,40],"display":"flex","direction":"row"}]}}' > "$corpus/page"
    printf '{"url":"https://example.com","structure":{"elements":[],"origin":"x"}}' > "$corpus/empty"
    printf '{"url":"about:blank"}' > "$corpus/blank"
    ;;
esac

# Findings go beside the fuzzer, never into the folder CTest runs in.
exec "$fuzzer" -artifact_prefix="$out/" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "$corpus"
