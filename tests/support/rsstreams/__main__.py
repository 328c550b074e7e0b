"""python3 -m rsstreams dump FILE [--format F]
python3 -m rsstreams build FORMAT (--json FIELDS | --from FILE) [--version V] -o OUT

dump prints the parse of FILE as JSON (byte runs as length and hash); F is
bitmap, layers, ioparams, objects, combined or all (detect, the default).
build writes a stream of FORMAT from a JSON description (fields left out take
their defaults) or from the parse of an existing stream, in version V.
Errors print one line on standard error and exit with status 1."""

import argparse
import sys

from . import PARSERS, WRITERS, StreamError, from_json, parse_any, to_json


def _version(fmt, text):
    if text is None:
        return None
    if fmt == "objects" and not text.lstrip("-").isdigit():
        return text  # a version character
    return int(text)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m rsstreams", description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="command", required=True)
    dump = sub.add_parser("dump", help="print a stream's fields as JSON")
    dump.add_argument("file")
    dump.add_argument("--format", default="all", choices=sorted(PARSERS) + ["all"])
    build = sub.add_parser("build", help="write a stream")
    build.add_argument("format", choices=sorted(WRITERS))
    src = build.add_mutually_exclusive_group(required=True)
    src.add_argument("--json", help="a JSON file of fields, or - for standard input")
    src.add_argument("--from", dest="source", help="a stream of the same format to rewrite")
    build.add_argument("--version", help="the version to write (objects: a character or its code)")
    build.add_argument("-o", "--out", required=True)
    args = ap.parse_args(argv)
    try:
        if args.command == "dump":
            with open(args.file, "rb") as f:
                fmt, d = parse_any(f.read(), args.format)
            print(to_json({"Format": fmt, **d}))
            return 0
        if args.json is not None:
            text = sys.stdin.read() if args.json == "-" else open(args.json, encoding="utf-8").read()
            d = from_json(text)
        else:
            with open(args.source, "rb") as f:
                d = PARSERS[args.format](f.read())
        data = WRITERS[args.format](d, version=_version(args.format, args.version))
        with open(args.out, "wb") as f:
            f.write(data)
        return 0
    except (StreamError, OSError, ValueError) as e:
        print(f"rsstreams: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
