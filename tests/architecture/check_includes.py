#!/usr/bin/env python3
"""Checks every include of the library and program folders against the table
of ARCHITECTURE.md: a folder may include its own headers and those of the
folders its row lists, nothing else of the project.

    check_includes.py SOURCE_DIR

Prints each include the table does not allow and exits 1 when there is one.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
ROW = re.compile(r'^\|\s*\d+\s*\|\s*`([^`]+)`\s*\|[^|]*\|([^|]*)\|')


def read_table(root):
    """{folder pattern: set of allowed folder patterns} from ARCHITECTURE.md."""
    table = {}
    text = (root / "ARCHITECTURE.md").read_text(encoding="utf-8")
    for line in text.splitlines():
        m = ROW.match(line)
        if m:
            table[m.group(1)] = set(re.findall(r"`([^`]+)`", m.group(2)))
    if not table:
        sys.exit("ARCHITECTURE.md: no folder table found")
    return table


def unit_of(rel, table):
    """The table row a path belongs to: the longest folder that contains it.
    'codecs/*' stands for any folder directly below codecs/."""
    parts = rel.split("/")
    best = None
    for pattern in table:
        pp = pattern.split("/")
        if len(pp) >= len(parts):
            continue
        if all(p == "*" or p == q for p, q in zip(pp, parts)):
            if best is None or len(pp) > len(best.split("/")):
                best = pattern
    return best


def concrete(rel, pattern):
    """The folder a path is in, for its table row ('codecs/png' for 'codecs/*')."""
    return "/".join(rel.split("/")[: len(pattern.split("/"))])


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    table = read_table(root)
    tops = {p.split("/")[0] for p in table}
    errors = []
    for top in sorted(tops):
        base = root / top
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in (".h", ".cpp", ".inc") or not path.is_file():
                continue
            rel = path.relative_to(root).as_posix()
            unit = unit_of(rel, table)
            if unit is None:
                errors.append(f"{rel}: not in any folder of the table")
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for m in INCLUDE.finditer(text):
                target = m.group(1)
                if target.split("/")[0] not in tops or "/" not in target:
                    continue  # a system or library header
                if target.endswith(".cpp"):
                    errors.append(f"{rel}: includes a source file {target}")
                    continue
                tunit = unit_of(target, table)
                if tunit is None:
                    errors.append(f"{rel}: includes {target}, which is in no folder of the table")
                elif concrete(target, tunit) != concrete(rel, unit) and tunit not in table[unit]:
                    line = text.count("\n", 0, m.start()) + 1
                    errors.append(f"{rel}:{line}: {unit} may not include {target} ({tunit})")
    for e in errors:
        print(e)
    if errors:
        print(f"{len(errors)} include(s) against ARCHITECTURE.md")
        return 1
    print("includes follow ARCHITECTURE.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
