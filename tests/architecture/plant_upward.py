#!/usr/bin/env python3
"""Plants includes the table forbids into a copy of the tree and checks that
check_includes.py names each one and fails.

    plant_upward.py SOURCE_DIR WORK_DIR
"""
import pathlib
import shutil
import subprocess
import sys

PLANTS = [
    # (file, include) pairs that must be refused
    ("core/base/rsdefs.cpp", "core/pixels/rsbitmap.h"),      # upward inside core
    ("meta/rsioparams.cpp", "io/rsdetect.h"),                 # meta above the dispatch
    ("codecs/png/pngread.cpp", "codecs/bmp/bmp.h"),           # one format folder into another
    ("layers/rscanvas.cpp", "view/rastrumview.h"),            # layers into the view
    ("tools/rastrum.cpp", "layers/rslayers.h"),               # the command line is core only
    ("io/rastrumio.cpp", "io/rsdetect.cpp"),                  # a source file
]


def main():
    src = pathlib.Path(sys.argv[1]).resolve()
    work = pathlib.Path(sys.argv[2]).resolve()
    checker = src / "tests/architecture/check_includes.py"
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shutil.copy(src / "ARCHITECTURE.md", work)
    for top in ("core", "meta", "codecs", "io", "layers", "view", "vect", "dialogs", "tools", "demo"):
        if (src / top).is_dir():
            shutil.copytree(src / top, work / top)
    clean = subprocess.run([sys.executable, str(checker), str(work)], capture_output=True, text=True)
    if clean.returncode != 0:
        print(clean.stdout)
        sys.exit("the unchanged copy already fails")
    failed = False
    for rel, target in PLANTS:
        path = work / rel
        original = path.read_text(encoding="utf-8")
        path.write_text(f'#include "{target}"\n' + original, encoding="utf-8")
        run = subprocess.run([sys.executable, str(checker), str(work)], capture_output=True, text=True)
        path.write_text(original, encoding="utf-8")
        if run.returncode != 1 or rel not in run.stdout or target not in run.stdout:
            print(f"not caught: {rel} including {target}\n{run.stdout}")
            failed = True
        else:
            print(f"caught: {rel} including {target}")
    shutil.rmtree(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
