#!/bin/sh
# xvfb_session.sh BINDIR WORKDIR: a person's session with rastrum-demo on a
# bare X server, driven by xdotool. The demo runs in WORKDIR beside a sample
# IMAGES.DB; there it opens photo.jpg through its open dialog (the preview
# showing), puts two lines of text on it, moves the box and resizes it,
# saves it in the table, goes to the next record and back. Screenshots and
# the window's place go to WORKDIR for the checks that follow.
set -eu
bin=$1
work=$2
rm -rf "$work"
mkdir -p -m 700 "$work"
cp "$bin/rastrum-demo" "$work/"
# The table: a first record without a picture, then a sample record with its
# picture and text.
"$bin/rastrum-sample-db" "$work/sample.db" >/dev/null
sqlite3 "$work/IMAGES.DB" "CREATE TABLE IMAGES (Name TEXT, Photo BLOB);
  INSERT INTO IMAGES (Name) VALUES ('First');
  ATTACH '$work/sample.db' AS sample;
  INSERT INTO IMAGES (Name, Photo) SELECT Name, Photo FROM sample.IMAGES WHERE Name = 'Meadow';"
# An orange picture with a darker frame: easy to find on the screen.
convert -size 400x300 xc:'#ff8000' -fill '#804000' -draw 'rectangle 0,0 399,3' -quality 95 "$work/photo.jpg"

cat > "$work/inside.sh" <<'INSIDE'
#!/bin/sh
set -u
work=$1
cd "$work"
QT_QPA_PLATFORM=xcb ./rastrum-demo > demo.log 2>&1 &
pid=$!
fail() { echo "$*"; cat demo.log; kill $pid 2>/dev/null; exit 1; }
title="OpenFromFileAll/SaveToFileAll example"
i=0
while ! xwininfo -name "$title" > win.txt 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 150 ] || fail "no demo window"; sleep 0.1
done
sleep 1.5
wx=$(sed -n 's/.*Absolute upper-left X: *//p' win.txt)
wy=$(sed -n 's/.*Absolute upper-left Y: *//p' win.txt)
echo "window=$wx $wy" > place.txt
win=$(xdotool search --name "$title" | head -1)
xdotool windowfocus --sync "$win" 2>/dev/null || true
shot() { sleep 0.6; import -window root "$1"; }
click() { xdotool mousemove "$1" "$2"; sleep 0.2; xdotool click 1; sleep 0.5; }
drag() { # x1 y1 x2 y2
  xdotool mousemove "$1" "$2"; sleep 0.2; xdotool mousedown 1; sleep 0.1
  xdotool mousemove $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 )); sleep 0.1
  xdotool mousemove "$3" "$4"; sleep 0.1; xdotool mouseup 1; sleep 0.4
}
# Out of the way: the empty part of the bottom panel.
park() { xdotool mousemove $((wx + 600)) $((wy + 490)); sleep 0.4; }

# "Open File...", then a click on photo.jpg in the dialog's file list (found
# as the widest run of the selection colour once its name is typed); the
# preview shows it before the dialog is confirmed.
click $((wx + 45)) $((wy + 488))
sleep 1.5
xdotool type --delay 40 "photo.jpg"
sleep 0.5
shot typed.png
set -- $(/usr/bin/python3 - <<'PY'
from PIL import Image
im = Image.open("typed.png").convert("RGB")
w, h = im.size
px = im.load()
runs = []
for y in range(h):
    xs = [x for x in range(w) if abs(px[x, y][0] - 48) < 20 and abs(px[x, y][1] - 140) < 20 and abs(px[x, y][2] - 198) < 20]
    runs.append((len(xs), (min(xs) + max(xs)) // 2 if xs else -1, y))
widest = max(r[0] for r in runs)
rows = [r for r in runs if widest > 0 and r[0] >= widest * 0.9]
print(rows[len(rows) // 2][1], rows[len(rows) // 2][2]) if rows else print(-1, -1)
PY
)
[ "$1" -ge 0 ] || fail "photo.jpg is not in the dialog's list"
echo "listclick=$1 $2" >> place.txt
# The first click closes the name completion's list, the second one is on
# the file. The typed name selected it without making it the current file:
# the next file and back again make the preview follow.
click "$1" "$2"
click "$1" "$2"
xdotool key Down
sleep 0.5
xdotool key Up
sleep 2
shot dialog.png
xdotool key Return
sleep 2
# The focus back to the main window, as a window manager gives it when a dialog closes.
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.5
park
shot opened.png
# Where the picture is: the orange area's top left corner.
set -- $(/usr/bin/python3 - <<'PY'
from PIL import Image
im = Image.open("opened.png").convert("RGB")
w, h = im.size
px = im.load()
xs, ys = [], []
for y in range(h):
    for x in range(w):
        r, g, b = px[x, y]
        if r > 220 and 100 < g < 160 and b < 60:
            xs.append(x); ys.append(y)
print(min(xs) if xs else -1, min(ys) if ys else -1, max(xs) if xs else -1, max(ys) if ys else -1)
PY
)
ox=$1; oy=$(($2 - 4)); [ "$ox" -ge 0 ] || fail "the picture is not shown"
echo "picture=$ox $oy $3 $4" >> place.txt

# "Put text", a box dragged, two lines typed, a click elsewhere.
click $((wx + 140 + 150)) $((wy + 20))
drag $((ox + 40)) $((oy + 40)) $((ox + 240)) $((oy + 120))
xdotool type --delay 30 "Hello, world"
xdotool key Return
xdotool type --delay 30 "second line"
sleep 0.3
click $((ox + 360)) $((oy + 270))
# "Select", the box moved 50 pixels right, then resized by its corner grip.
click $((wx + 140 + 45)) $((wy + 20))
drag $((ox + 60)) $((oy + 60)) $((ox + 110)) $((oy + 60))
drag $((ox + 290)) $((oy + 120)) $((ox + 330)) $((oy + 160))
shot edited.png
# A click on the bare picture drops the selection; this is what is saved.
click $((ox + 20)) $((oy + 280))
park
shot before.png
# "Save in Table", the next record, and back.
click $((wx + 188)) $((wy + 488))
click $((wx + 70)) $((wy + 30))
xdotool key Down
sleep 1
park
shot other.png
xdotool key Up
sleep 1
park
shot after.png
kill $pid
wait $pid 2>/dev/null || true
echo "session done"
INSIDE
XDG_RUNTIME_DIR=$work xvfb-run -a -s "-screen 0 1024x768x24" /bin/sh "$work/inside.sh" "$work"
