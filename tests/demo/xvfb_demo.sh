#!/bin/sh
# xvfb_demo.sh BINDIR WORKDIR: starts rastrum-demo (a copy, beside a sample
# IMAGES.DB) on a bare X server and checks that its window appears with a
# client area of 744 x 509, that the program stays up, and that opening the
# table changed nothing in the file.
set -eu
bin=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cp "$bin/rastrum-demo" "$work/"
"$bin/rastrum-sample-db" "$work/IMAGES.DB" >/dev/null
sum=$(cksum < "$work/IMAGES.DB")
cat > "$work/inside.sh" <<'INSIDE'
#!/bin/sh
work=$1
"$work/rastrum-demo" > "$work/demo.log" 2>&1 &
pid=$!
info=
i=0
while [ $i -lt 100 ]; do
  info=$(xwininfo -name "OpenFromFileAll/SaveToFileAll example" 2>/dev/null) && break
  i=$((i + 1))
  sleep 0.1
done
sleep 1
if ! kill -0 $pid 2>/dev/null; then
  echo "the demo ended early:"; cat "$work/demo.log"; exit 1
fi
kill $pid
wait $pid 2>/dev/null || true
[ -n "$info" ] || { echo "no demo window appeared"; exit 1; }
echo "$info" | grep -q "Width: 744" || { echo "wrong width: $info"; exit 1; }
echo "$info" | grep -q "Height: 509" || { echo "wrong height: $info"; exit 1; }
echo "window 744 x 509 shown"
INSIDE
XDG_RUNTIME_DIR=$work xvfb-run -a -s "-screen 0 1024x768x24" /bin/sh "$work/inside.sh" "$work"
[ "$(cksum < "$work/IMAGES.DB")" = "$sum" ] || { echo "IMAGES.DB changed"; exit 1; }
rm -rf "$work"
