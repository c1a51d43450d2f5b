#!/usr/bin/env python3
"""The report of a run is JSON Lines that Python's own reader takes.

For each source: `vortak --report r.jsonl SOURCE db` is run in a scratch
folder; the report must be UTF-8, every line one JSON object, the last the
summary; each game that `vortak --moves SOURCE` calls failed must have its
line with the same number and reason; the summary's counts must be those of
the counters line, the error log and the index; `--report -` must write the
same bytes to standard output and nothing else.

usage: report_is_json.py VORTAK SOURCE...
"""
import codecs
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


# The program's JSON reads a byte that is no part of a well-formed UTF-8
# character as Latin-1.
codecs.register_error("as_latin1", lambda e: (e.object[e.start:e.start + 1].decode("latin-1"), e.start + 1))


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def check_source(vortak, source, work):
    name = os.path.basename(source)
    shutil.copy(source, os.path.join(work, name))
    listing = run([vortak, "--moves", name], work)
    check(listing.returncode == 0, f"--moves {name} ended with {listing.returncode}")
    failed, games = {}, 0
    for line in listing.stdout.decode("utf-8", errors="as_latin1").splitlines():
        m = re.match(r"^(\d+) (ok|failed) ", line)
        if not m:
            continue
        games += 1
        if m.group(2) == "failed":
            failed[int(m.group(1))] = line.split(" -- ", 1)[1]

    conversion = run([vortak, "--report", "r.jsonl", "-j", "3", name, "db"], work)
    check(conversion.returncode == 0, f"{name}: exit {conversion.returncode}: {conversion.stderr!r}")
    raw = open(os.path.join(work, "r.jsonl"), "rb").read()
    text = raw.decode("utf-8")  # strict: a byte that is no UTF-8 fails here
    check(text.endswith("\n"), "the report does not end with a line end")
    lines = [json.loads(line) for line in text.splitlines()]
    check(lines and "summary" in lines[-1], "no summary at the end")
    games_lines, summary = lines[:-1], lines[-1]["summary"]

    omitted = {g["game"]: g["message"] for g in games_lines if g["outcome"] == "omitted"}
    check(omitted == failed, f"{name}: the report's omitted games {omitted} are not those of --moves {failed}")
    for g in games_lines:
        check(g["source"] == name, f"source {g['source']!r}")
        check(g["message"].endswith(f", line {g['line']}"), g["message"])

    total = summary["total"]
    check(summary["sources"][0]["source"] == name and len(summary["sources"]) == 1, "the sources")
    check(total == {k: v for k, v in summary["sources"][0].items() if k != "source"}, "the total is not the source's")
    counters = re.findall(rb"(\d+)  Games examined  (\d+)  Games omitted", conversion.stdout)[-1]
    check(total["examined"] == int(counters[0]) == games, f"examined {total['examined']}, counters {counters}, listed {games}")
    check(total["omitted"] == int(counters[1]) == len(failed), "omitted")
    log = os.path.join(work, os.path.splitext(name)[0] + ".log")
    logged = open(log, "rb").read().count(b"\r\n") if os.path.exists(log) else 0
    check(total["omitted"] == logged, "the log's lines")
    index = open(os.path.join(work, "DB.CBI"), "rb").read()
    check(total["converted"] == int.from_bytes(index[:4], "big") - 1, "the index's count")

    to_stdout = run([vortak, "--report", "-", name, "db2"], work)
    check(to_stdout.returncode == 0 and to_stdout.stdout == raw, f"{name}: --report - is not the report alone")

    return len(games_lines)


PLANTED = [
    b'[White "Bad"]\n[Black "Game"]\n\n1. e4 e5 2. Ke3 *\n\n',
    b'[White "M\xfcller, \\"Q\\""]\n[Black "Tab\there"]\n\n1. e4 e5 2. Nf3 Nc6\n\n3. O-O-O *\n\n',
    b'[White "Stra\xc3\x9fe"]\n[Black "\x01\x7f\x1b"]\n\n1. Nf3 e5 2. O-O Nc6 3. d3 *\n\n',
    b'[White "FEN"]\n[FEN "8/8/8/8/8/8/8/K6k w - - 0 1"]\n\n1. Kb2 *\n\n',
    b'[White "Bytes"]\n\n1. e\xff\xc3\xa9\xe2\x82 *\n\n',
]


def planted_source(sources, work):
    """The sources one after the other, a failing game of each kind (with
    players whose bytes JSON must escape) every 50 games, and a last game cut
    off before its moves."""
    games = re.split(rb"(?=\[Event )", b"".join(open(s, "rb").read() for s in sources))
    out = []
    for i, game in enumerate(games):
        out.append(game)
        if i % 50 == 49:
            out.append(PLANTED[i // 50 % len(PLANTED)])
    path = os.path.join(work, "planted.pgn")
    open(path, "wb").write(b"".join(out) + b'\n[White "Cut"]\n[Black "Off"]\n')
    return path


def main():
    vortak, sources = os.path.abspath(sys.argv[1]), sys.argv[2:]
    scratch = tempfile.TemporaryDirectory(prefix="vortak-planted-")
    sources = sources + [planted_source(sources, scratch.name)]
    for source in sources:
        with tempfile.TemporaryDirectory(prefix="vortak-report-") as work:
            try:
                lines = check_source(vortak, source, work)
            except (AssertionError, ValueError, KeyError, IndexError) as fault:
                print(f"FAIL {source}: {fault!r}", file=sys.stderr)
                return 1
            print(f"{os.path.basename(source)}: {lines} games not stored, report read")
    return 0


if __name__ == "__main__":
    sys.exit(main())
