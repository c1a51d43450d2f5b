"""Check that the PGN which `vortak --dump` writes replays, in pgn-extract,
to the moves pgn-extract replays from the source the database was made of.

Usage:
    dump_agrees_with_pgn_extract.py VORTAK_BINARY FILE.pgn [FILE.pgn ...]

For every PGN file the script converts it with VORTAK into a database in a
scratch folder, dumps the database with `VORTAK_BINARY --dump`, and runs
pgn-extract (the flags of compare_with_pgn_extract.py) on the source and on
the dump. The games of the source that VORTAK converted (the "ok" lines of
`vortak --moves`) must come out of the dump in the same order with the same
moves, and pgn-extract must find nothing to complain about in the dump.

Exit status: 0 when all files agree, 1 on any mismatch, 2 on bad usage,
77 (the CTest skip code) when pgn-extract is not installed.
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_with_pgn_extract as ref  # noqa: E402

TIMEOUT = 900


def check_file(path, vortak, pgn_extract):
    problems = []
    with tempfile.TemporaryDirectory(prefix="vortak-dump-") as scratch:
        source = os.path.join(scratch, "source.pgn")
        shutil.copyfile(path, source)
        rc, _, err, failure = ref.run([vortak, source, os.path.join(scratch, "db")], TIMEOUT)
        if failure or rc != 0:
            return ["conversion failed: %s %s" % (failure or rc, err.strip())]
        dumped = os.path.join(scratch, "dump.pgn")
        rc, _, err, failure = ref.run([vortak, "--dump", os.path.join(scratch, "db"), dumped], TIMEOUT)
        if failure or rc != 0:
            return ["--dump failed: %s %s" % (failure or rc, err.strip())]

        rc, out, _, failure = ref.run([vortak, "--moves", source], TIMEOUT)
        if failure or rc != 0:
            return ["--moves failed: %s" % (failure or rc)]
        report = ref.FileReport(path, 10)
        listed = ref.parse_vortak(out, report)

        rc, out, err, failure = ref.run([pgn_extract] + ref.PGN_EXTRACT_FLAGS + [source], TIMEOUT)
        if failure or rc != 0:
            return ["pgn-extract on the source failed: %s" % (failure or rc)]
        reference = ref.parse_pgn_extract(out)

        rc, out, err, failure = ref.run([pgn_extract] + ref.PGN_EXTRACT_FLAGS + [dumped], TIMEOUT)
        if failure or rc != 0:
            return ["pgn-extract on the dump failed: %s" % (failure or rc)]
        if err.strip():
            problems.append("pgn-extract complains about the dump: %s"
                            % " | ".join(err.strip().splitlines()[:4]))
        from_dump = ref.parse_pgn_extract(out)

    converted = [reference[i] for i, game in enumerate(listed)
                 if game.status == "ok" and i < len(reference)]
    if len(converted) != len(from_dump):
        problems.append("the dump holds %d games, the source %d converted ones"
                        % (len(from_dump), len(converted)))
    for number, (want, got) in enumerate(zip(converted, from_dump), 1):
        if want != got:
            ply = next((i for i in range(max(len(want), len(got)))
                        if i >= len(want) or i >= len(got) or want[i] != got[i]), 0)
            problems.append("game %d of the database, ply %d: source %s, dump %s"
                            % (number, ply + 1, want[ply] if ply < len(want) else "(no move)",
                               got[ply] if ply < len(got) else "(no move)"))
    return problems


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    vortak, files = argv[0], argv[1:]
    pgn_extract = ref.find_pgn_extract(None)
    if pgn_extract is None:
        print("SKIP: pgn-extract is not installed")
        return ref.SKIP_EXIT
    failed = 0
    for path in files:
        problems = check_file(path, vortak, pgn_extract)
        if problems:
            failed += 1
            print("FAIL %s" % path)
            for line in problems[:10]:
                print("  %s" % line)
        else:
            print("PASS %s" % path)
    print("dump compare: %d passed, %d failed" % (len(files) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
