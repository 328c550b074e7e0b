#!/bin/sh
# Compile launcher of Qt-free targets: runs the compile given as arguments,
# then fails it when the translation unit included any Qt header. The compiler
# lists every header it read in its dependency file (-MF, added when the build
# does not ask for one), so no include path or spelling gets past this.
dep=
obj=
prev=
for a in "$@"; do
  case $prev in
    -MF) dep=$a ;;
    -o) obj=$a ;;
  esac
  prev=$a
done
own=
if [ -z "$dep" ]; then
  own=$(mktemp) || exit 1
  dep=$own
  "$@" -MD -MF "$own"
else
  "$@"
fi
rc=$?
if [ $rc -ne 0 ]; then
  [ -n "$own" ] && rm -f "$own"
  exit $rc
fi
# Qt headers live in Qt<Module>/ folders: qfoo.h, QFoo forwarding headers,
# and versioned private/qpa headers.
qt=$(tr ' \t' '\n\n' < "$dep" | grep -E '/Qt[A-Z][A-Za-z0-9]*/([0-9.]+/Qt[A-Za-z0-9]*/)?((private|qpa)/)?(q[a-z0-9_]*\.h|Q[A-Za-z0-9]*)$' | head -n 1)
[ -n "$own" ] && rm -f "$own"
if [ -n "$qt" ]; then
  [ -n "$obj" ] && rm -f "$obj"
  echo "error: rastrum_core must not use Qt: ${obj:-the unit} includes $qt" >&2
  exit 1
fi
exit 0
