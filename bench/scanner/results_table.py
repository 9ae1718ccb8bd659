#!/usr/bin/env python3
"""Turns the output of bench/scanner/run.sh into the markdown results table.

    bench/scanner/run.sh CASE... | tee /tmp/scanner-bench.txt
    bench/scanner/results_table.py /tmp/scanner-bench.txt                 # print the table
    bench/scanner/results_table.py --update docs/scanner.md /tmp/scanner-bench.txt

Reads the per-case lines of run.sh (those after its "=== summary" line when
there is one; else every per-case line, the last of each case winning) and
prints one table row per case: F1 per media type, the largest start error,
scan and plain-decode wall times, their ratio and the peak memory, under a
line saying when, on which commit and at which load the run was made.
--update FILE replaces what stands between the lines
"<!-- results:begin -->" and "<!-- results:end -->" of FILE with the table
(an error when FILE has no such pair). Reads standard input when no file is
named.
"""
import datetime
import re
import subprocess
import sys

BEGIN = "<!-- results:begin -->"
END = "<!-- results:end -->"

# A per-case line of run.sh (its printf), e.g.
# "hard           F1 video 0.923  photo 1.000  audio 1.000  all 0.964  | start error mean 0.21 s, max 0.52 s
#  | scan 10.7 s, ffmpeg decode 7.2 s, ratio 1.49 | peak 385 MB"
CASE = re.compile(
    r"^(?P<name>\S+)\s+F1 (?P<f1>.*?)\| (?P<starts>.*?) \| "
    r"scan (?P<scan>[\d.]+) s, ffmpeg decode (?P<plain>[\d.]+) s, ratio (?P<ratio>[\d.]+) \| "
    r"peak (?P<peak>\d+) MB\s*$")
SUMMARY = re.compile(r"^=== summary \(cache (?P<cache>\w+); load average: (?P<load>[^)]*)\)")
F1 = re.compile(r"(video|photo|audio|all) (\S+)")
MAX_START = re.compile(r"max (\S+) s")


def parse(lines):
    """The cases (name -> fields, in first-seen order) and the summary's cache and load."""
    cases, summary = {}, {}
    after_summary = False
    for line in lines:
        m = SUMMARY.match(line)
        if m:
            summary = m.groupdict()
            if not after_summary:
                cases = {}  # the summary repeats every case: take those
            after_summary = True
            continue
        m = CASE.match(line.rstrip("\n"))
        if not m:
            continue
        row = m.groupdict()
        row["f1"] = dict(F1.findall(row["f1"]))
        start = MAX_START.search(row["starts"])
        row["max_start"] = start.group(1) if start else "-"
        cases[row["name"]] = row
    return cases, summary


def commit():
    try:
        out = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True, check=True)
        return out.stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def table(cases, summary, when, at):
    out = []
    load = summary.get("load", "not printed")
    cache = summary.get("cache", "cold")
    out.append("`bench/scanner/run.sh` on %s, commit %s, cache %s, load average %s:" % (when, at, cache, load))
    out.append("")
    out.append("| case | F1 video / photo / audio | max start error | scan | plain decode | ratio | peak memory |")
    out.append("|---|---|---|---|---|---|---|")
    for name, r in cases.items():
        f1 = " / ".join(r["f1"].get(t, "-") for t in ("video", "photo", "audio"))
        start = "-" if r["max_start"] == "-" else r["max_start"] + " s"
        out.append("| %s | %s | %s | %s s | %s s | %s | %s MB |" % (
            name, f1, start, r["scan"], r["plain"], r["ratio"], r["peak"]))
    return "\n".join(out) + "\n"


def update(path, text):
    with open(path) as f:
        doc = f.read()
    b, e = doc.find(BEGIN), doc.find(END)
    if b < 0 or e < b:
        sys.exit("%s: no %s ... %s lines to replace" % (path, BEGIN, END))
    doc = doc[:b + len(BEGIN)] + "\n" + text + doc[e:]
    with open(path, "w") as f:
        f.write(doc)


def main(argv):
    target = None
    args = argv[1:]
    if args[:1] == ["--update"]:
        if len(args) < 2:
            sys.exit(__doc__.strip())
        target, args = args[1], args[2:]
    if len(args) > 1 or args[:1] in (["-h"], ["--help"]):
        sys.exit(__doc__.strip())
    src = open(args[0]) if args else sys.stdin
    with src:
        cases, summary = parse(src)
    if not cases:
        sys.exit("no per-case lines of bench/scanner/run.sh found")
    text = table(cases, summary, datetime.date.today().isoformat(), commit())
    if target:
        update(target, text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main(sys.argv)
