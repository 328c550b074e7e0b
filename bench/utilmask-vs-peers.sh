#!/usr/bin/env bash
# Runs bench/utilmask against Python peers on the same inputs and prints the
# ratio (ours / peer) for each: Pillow's ImageDraw.polygon, Python's zlib and
# xml.etree. Usage: bench/utilmask-vs-peers.sh [build dir]
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bench/utilmask
PY=/usr/bin/python3
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

# A 5000-point lasso over a 10000 x 10000 mask.
$PY - "$T" <<'PY'
import math, random, sys, os
t = sys.argv[1]
random.seed(1)
pts = []
for k in range(5000):
    a = 2 * math.pi * k / 5000
    r = 4500 + 400 * math.sin(7 * a) + random.randint(-50, 50)
    pts.append((int(5000 + r * math.cos(a)), int(5000 + r * math.sin(a))))
open(os.path.join(t, "points.txt"), "w").write("\n".join(f"{x} {y}" for x, y in pts))
# 24 MB of picture-like bytes.
rows = bytearray()
for y in range(2000):
    rows += bytes(((x * 3 + y) // 7 + random.randint(0, 3)) & 255 for x in range(12000))
open(os.path.join(t, "raw.bin"), "wb").write(rows)
# An XMP packet of about 2 MB (a long edit history).
items = "".join(f'<rdf:li stEvt:action="saved" stEvt:instanceID="xmp.iid:{i:08x}" stEvt:when="2020-01-01T00:00:{i%60:02d}" stEvt:softwareAgent="Tool"/>' for i in range(12000))
xmp = ('<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
       '<rdf:Description rdf:about="" xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/" xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#">'
       f'<xmpMM:History><rdf:Seq>{items}</rdf:Seq></xmpMM:History></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>')
open(os.path.join(t, "xmp.xml"), "w").write(xmp)
PY

peer() { $PY -c "$1" "$T"; }
ratio() { $PY -c "print(f'{float(\"$1\") / float(\"$2\"):.2f}')"; }

ours=$($BIN polygon "$T/points.txt" 10000 10000 | sed 's/.*polygon_ms=\([0-9.]*\).*/\1/')
theirs=$(peer "
import sys, time
from PIL import Image, ImageDraw
pts = [tuple(map(int, l.split())) for l in open(sys.argv[1] + '/points.txt')]
ts = []
for _ in range(5):
    im = Image.new('1', (10000, 10000), 0)
    a = time.perf_counter(); ImageDraw.Draw(im).polygon(pts, fill=1); ts.append((time.perf_counter() - a) * 1000)
print(sorted(ts)[2])")
echo "polygon 5000 points 10000x10000: rastrum ${ours} ms, Pillow ${theirs} ms, ratio $(ratio "$ours" "$theirs")"

line=$($BIN zlib "$T/raw.bin" 2)
cms=$(echo "$line" | sed 's/.*deflate_ms=\([0-9.]*\).*/\1/')
dms=$(echo "$line" | sed 's/.*inflate_ms=\([0-9.]*\).*/\1/')
read -r pc pd < <(peer "
import sys, time, zlib
raw = open(sys.argv[1] + '/raw.bin', 'rb').read()
c = []; d = []
for _ in range(5):
    a = time.perf_counter(); z = zlib.compress(raw, -1); c.append((time.perf_counter() - a) * 1000)
    a = time.perf_counter(); zlib.decompress(z); d.append((time.perf_counter() - a) * 1000)
print(sorted(c)[2], sorted(d)[2])")
echo "zlib 24 MB default level: deflate ${cms} ms vs ${pc} ms (ratio $(ratio "$cms" "$pc")), inflate ${dms} ms vs ${pd} ms (ratio $(ratio "$dms" "$pd"))"

ours=$($BIN xmp "$T/xmp.xml" | sed 's/.*xmp_ms=\([0-9.]*\).*/\1/')
theirs=$(peer "
import sys, time, xml.etree.ElementTree as ET
t = open(sys.argv[1] + '/xmp.xml').read()
ts = []
for _ in range(5):
    a = time.perf_counter(); ET.fromstring(t.split('?>', 1)[1].rsplit('<?', 1)[0]); ts.append((time.perf_counter() - a) * 1000)
print(sorted(ts)[2])")
echo "XMP parse ($(wc -c < "$T/xmp.xml") bytes): rastrum ${ours} ms, xml.etree ${theirs} ms, ratio $(ratio "$ours" "$theirs")"
$BIN brace 10000
