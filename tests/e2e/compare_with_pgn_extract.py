"""Compare VORTAK's move replay with an independent replay by pgn-extract.

Usage:
    compare_with_pgn_extract.py [options] VORTAK_BINARY FILE.pgn [FILE.pgn ...]

For every PGN file the script runs

    VORTAK_BINARY --moves FILE.pgn

and pgn-extract (UCI long algebraic output, see PGN_EXTRACT_FLAGS below), then
checks game by game that

  * both programs see the same number of games,
  * VORTAK reports every game as "ok",
  * the move sequences are identical (VORTAK's "Pe2e4" is compared with
    pgn-extract's "e2e4", "Pe7e8Q" with "e7e8q", "Ke1g1" with "e1g1").

Output of `vortak --moves`: one line per examined game,
    <number> <ok|failed> <plies> <move> <move> ...
Lines that do not start with a digit are console messages and are ignored
(they are shown next to a failing game for context).  Games at the very end
of the input that have no move are not listed by VORTAK; pgn-extract does list
them, so trailing move-less games from pgn-extract are ignored.

Exit status: 0 when all files agree, 1 on any mismatch or error, 2 when the
vortak executable does not exist (or on bad usage), 77 (the CTest skip code)
when pgn-extract is not installed.  The last line printed is
"compare: N passed, M failed" (N, M count files), except on bad usage and
when skipping.

Known limit of the reference: pgn-extract does not keep the moves of a game
that has no result token at the end of its movetext (it prints it with no
move, or drops it at the end of the file, and reports "Missing result."), so
such games show up as mismatches; the pgn-extract diagnostics are printed as
a note to make that visible.

Only the Python 3 standard library is used.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

SKIP_EXIT = 77

# pgn-extract flags:
#   -Wuci            moves in UCI long algebraic form: e2e4, e1g1, e7e8Q
#                    (this pgn-extract writes the promotion piece in upper
#                    case; the parser lower-cases every move)
#   -7               keep only the seven tag roster (plus FEN): every game
#                    keeps a tag section, which is how games are delimited,
#                    even games with no move and no result
#   -C -N -V         no comments ({ [%clk ...] } etc.), no NAGs, no variations
#   --nomovenumbers  no "1." / "1..." tokens
#   --nochecks       no "+" / "#" suffixes
#   --keepbroken     keep games in which a move cannot be played (moves up to
#                    the error are printed); without it such games would be
#                    dropped and the game numbering would no longer line up
#   -s               silent: no per-game progress report on stderr, so
#                    anything on stderr is a real diagnostic
#   -w...            very long output lines (cosmetic; the parser does not
#                    depend on line breaks inside a movetext)
PGN_EXTRACT_FLAGS = [
    "-Wuci", "-7", "-C", "-N", "-V",
    "--nomovenumbers", "--nochecks", "--keepbroken", "-s", "-w1000000",
]

RESULT_TOKENS = {"1-0", "0-1", "1/2-1/2", "*"}
VORTAK_MOVE_RE = re.compile(r"^([PNBRQK])([a-h][1-8])([a-h][1-8])([QRBN]?)$")
GAME_LINE_RE = re.compile(r"^(\d+)\s+(\S+)\s+(\S+)(.*)$")


class FileReport:
    """Collects the problems found for one PGN file."""

    def __init__(self, path, max_details):
        self.path = path
        self.max_details = max_details
        self.problems = 0
        self.notes = []
        self.lines = []

    def problem(self, text):
        self.problems += 1
        if self.problems <= self.max_details:
            self.lines.append(text)

    def note(self, text):
        self.notes.append(text)

    @property
    def ok(self):
        return self.problems == 0


# --------------------------------------------------------------------------
# locating and running the programs
# --------------------------------------------------------------------------

def find_pgn_extract(explicit):
    """Return the pgn-extract executable, or None when it is not installed."""
    if explicit:
        return explicit if os.path.isfile(explicit) and os.access(explicit, os.X_OK) else None
    env = os.environ.get("PGN_EXTRACT")
    if env:
        return env if os.path.isfile(env) and os.access(env, os.X_OK) else None
    found = shutil.which("pgn-extract")
    if found:
        return found
    # Debian installs pgn-extract in its games directory, which is often not
    # on PATH (e.g. for root or in CI).  Ask the package database where the
    # installed package put its executable.
    if shutil.which("dpkg-query"):
        try:
            out = subprocess.run(
                ["dpkg-query", "-L", "pgn-extract"], stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60,
                check=False).stdout.decode("utf-8", "replace")
        except (OSError, subprocess.SubprocessError):
            out = ""
        for line in out.splitlines():
            line = line.strip()
            if (os.path.basename(line) == "pgn-extract" and os.path.isfile(line)
                    and os.access(line, os.X_OK)):
                return line
    return None


def run(cmd, timeout):
    """Run cmd; return (returncode, stdout text, stderr text, error or None)."""
    try:
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout, check=False)
    except subprocess.TimeoutExpired:
        return None, "", "", "timed out after %s s" % timeout
    except OSError as exc:
        return None, "", "", "cannot run: %s" % exc
    return (proc.returncode, proc.stdout.decode("utf-8", "replace"),
            proc.stderr.decode("utf-8", "replace"), None)


def tail(text, count=8):
    lines = [l for l in text.splitlines() if l.strip()]
    return lines[-count:]


# --------------------------------------------------------------------------
# parsing
# --------------------------------------------------------------------------

def parse_pgn_extract(text):
    """Parse pgn-extract -Wuci -7 output into a list of move lists.

    A game starts with a tag section (lines beginning with '['); everything
    up to the next tag section is its movetext.  Result tokens are dropped,
    moves are lower-cased (e7e8Q -> e7e8q).  Line ends may be LF or CRLF.
    """
    games = []
    current = None
    in_tags = False
    for raw in text.splitlines():
        line = raw.strip()
        if line.startswith("["):
            if current is None or not in_tags:
                current = []
                games.append(current)
                in_tags = True
            continue
        in_tags = False
        if current is None or not line:
            continue
        for token in line.split():
            if token in RESULT_TOKENS:
                continue
            current.append(token.lower())
    return games


def vortak_to_uci(move):
    """Pe2e4 -> e2e4, Pe7e8Q -> e7e8q, Ke1g1 -> e1g1; None if malformed."""
    m = VORTAK_MOVE_RE.match(move)
    if not m:
        return None
    return m.group(2) + m.group(3) + m.group(4).lower()


class VortakGame:
    def __init__(self, number, status, plies, moves, raw_moves, messages, line_no):
        self.number = number
        self.status = status
        self.plies = plies
        self.moves = moves          # UCI form (malformed moves kept verbatim)
        self.raw_moves = raw_moves  # as printed by vortak
        self.messages = messages    # console lines printed before this game
        self.line_no = line_no


def parse_vortak(text, report):
    """Parse `vortak --moves` output; format problems go into report."""
    games = []
    messages = []
    for line_no, raw in enumerate(text.splitlines(), 1):
        line = raw.rstrip("\r\n")
        if not line[:1].isdigit():
            if line.strip():
                messages.append(line.strip())
            continue
        m = GAME_LINE_RE.match(line.strip())
        if not m or not m.group(3).isdigit():
            report.problem("vortak output line %d is not a game line: %r"
                           % (line_no, line[:120]))
            messages = []
            continue
        number, status, plies = int(m.group(1)), m.group(2), int(m.group(3))
        raw_moves = m.group(4).split()
        moves = []
        for mv in raw_moves:
            uci = vortak_to_uci(mv)
            if uci is None:
                report.problem("game %d: vortak printed a malformed move %r"
                               % (number, mv))
                uci = mv
            moves.append(uci)
        if status not in ("ok", "failed"):
            report.problem("game %d: unknown status %r (expected ok or failed)"
                           % (number, status))
        if plies != len(raw_moves):
            report.problem("game %d: vortak says %d half-moves but lists %d"
                           % (number, plies, len(raw_moves)))
        games.append(VortakGame(number, status, plies, moves, raw_moves,
                                messages, line_no))
        messages = []
    return games


# --------------------------------------------------------------------------
# comparison
# --------------------------------------------------------------------------

def ply_label(ply):
    """1-based ply -> '12.' or '12...' (move number, side to move)."""
    move_no = (ply + 1) // 2
    return "%d.%s" % (move_no, "" if ply % 2 == 1 else "..")


def compare_file(path, vortak, pgn_extract, args):
    report = FileReport(path, args.max_details)

    rc, out, err, failure = run([vortak, "--moves", path], args.timeout)
    if failure:
        report.problem("vortak %s" % failure)
        return report
    vortak_stdout, vortak_rc, vortak_err = out, rc, err

    rc, out, err, failure = run([pgn_extract] + PGN_EXTRACT_FLAGS + [path], args.timeout)
    if failure:
        report.problem("pgn-extract %s" % failure)
        return report
    if rc != 0:
        report.problem("pgn-extract exited with status %d" % rc)
        for l in tail(err):
            report.problem("  pgn-extract: %s" % l)
        return report
    if err.strip():
        diag = [l for l in err.splitlines() if l.strip()]
        report.note("pgn-extract printed %d diagnostic line(s), e.g.: %s"
                    % (len(diag), " | ".join(diag[:4])))
    reference = parse_pgn_extract(out)

    if vortak_rc != 0:
        report.problem("vortak --moves exited with status %d" % vortak_rc)
        for l in tail(vortak_err):
            report.problem("  vortak stderr: %s" % l)
    games = parse_vortak(vortak_stdout, report)

    # numbering must run 1, 2, 3, ...
    for index, game in enumerate(games, 1):
        if game.number != index:
            report.problem("vortak game line %d carries number %d, expected %d"
                           % (game.line_no, game.number, index))
            break

    # games at the very end without a move are not listed by vortak
    trailing_empty = 0
    while (len(reference) > len(games) and reference
           and not reference[-1]):
        reference.pop()
        trailing_empty += 1
    if trailing_empty:
        report.note("%d trailing game(s) without moves, listed only by pgn-extract, ignored"
                    % trailing_empty)

    if len(games) != len(reference):
        report.problem("number of games differs: vortak %d, pgn-extract %d"
                       % (len(games), len(reference)))

    compared = 0
    for index in range(min(len(games), len(reference))):
        game, expected = games[index], reference[index]
        number = index + 1
        compared += 1
        if game.status != "ok":
            context = ""
            if game.messages:
                context = " (vortak said: %s)" % " | ".join(game.messages[-3:])
            report.problem("game %d: vortak status %r after %d half-moves, "
                           "pgn-extract plays %d%s"
                           % (number, game.status, len(game.moves), len(expected), context))
        got = game.moves
        for ply in range(max(len(got), len(expected))):
            a = got[ply] if ply < len(got) else None
            b = expected[ply] if ply < len(expected) else None
            if a != b:
                shown_a = game.raw_moves[ply] if a is not None else "(no move)"
                report.problem("game %d, ply %d (%s): vortak %s, pgn-extract %s"
                               % (number, ply + 1, ply_label(ply + 1), shown_a,
                                  b if b is not None else "(no move)"))
                break
    report.note("%d game(s) compared" % compared)
    return report


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Check that `vortak --moves` replays every game exactly as "
                    "pgn-extract does.")
    parser.add_argument("vortak", help="path of the vortak executable")
    parser.add_argument("pgn", nargs="+", help="PGN file(s) to check")
    parser.add_argument("--pgn-extract", dest="pgn_extract", default=None,
                        help="pgn-extract executable (default: $PGN_EXTRACT, "
                             "then PATH, then the installed Debian package)")
    parser.add_argument("--max-details", type=int, default=10,
                        help="mismatches printed per file (default 10)")
    parser.add_argument("--timeout", type=float, default=900,
                        help="seconds allowed per program run (default 900)")
    args = parser.parse_args(argv)

    pgn_extract = find_pgn_extract(args.pgn_extract)
    if pgn_extract is None:
        print("SKIP: pgn-extract is not installed (apt-get install pgn-extract), "
              "or pass --pgn-extract / set PGN_EXTRACT")
        return SKIP_EXIT

    if not (os.path.isfile(args.vortak) and os.access(args.vortak, os.X_OK)):
        print("error: vortak executable not found: %s" % args.vortak)
        print("compare: 0 passed, %d failed" % len(args.pgn))
        return 2

    passed = failed = 0
    for path in args.pgn:
        if not os.path.isfile(path):
            report = FileReport(path, args.max_details)
            report.problem("no such file")
        else:
            report = compare_file(path, args.vortak, pgn_extract, args)
        if report.ok:
            passed += 1
            print("PASS %s (%s)" % (path, "; ".join(report.notes)))
        else:
            failed += 1
            print("FAIL %s: %d problem(s)" % (path, report.problems))
            for line in report.lines:
                print("  %s: %s" % (path, line))
            if report.problems > len(report.lines):
                print("  %s: ... %d more problem(s) not shown"
                      % (path, report.problems - len(report.lines)))
            for note in report.notes:
                print("  note: %s" % note)
        sys.stdout.flush()

    print("compare: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
