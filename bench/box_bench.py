#!/usr/bin/env python3
"""Times complete fits into the same density laid into larger and larger
boxes of zeros, as cryo-EM maps often come.

The npc1 map of tests/data (100^3 points of 2.14 A) is laid into boxes of
100^3, 200^3 and 400^3 points (bench/boxed_map.py: the values keep their
place in space), and the npc1 chain, moved away from its place by a known
rotation and translation, is fitted back at a step of 20 degrees.  For each
box and binary it prints the time of every stage of the program's timings
table, the wall time, the peak resident memory (getrusage of the child),
the correlation grid (" Best grid size "), and whether the ten best rigid
placements are those of the 100^3 map (same rotations, translations within
0.01 A).  A run the program refuses is reported with its message.

With --baseline a second binary (a build of an earlier commit) runs every
case right after the first, so that both meet the same load.  With --rounds
N every case runs N times, the rounds one after the other (each round runs
every size and binary once), and the report gives the median of each stage
and of the wall time, and the ratio of each box's wall time to the 100^3
map's, in every round and of the medians: on a shared machine the load
drifts within minutes.  The boxes are made in a temporary directory and
removed at the end (the 400^3 map takes 256 MB).

Usage: box_bench.py --varnelo BIN [--baseline BIN] --data DIR [--threads N] [--sizes 100,200,400] [--rounds N]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time

from fit_bench import SCORE_ROUNDING, in_child, placements, unpack_npc1


def same_places(a, b):
    """Whether two lists of placements hold the same rotations and
    translations (within 0.01 A) in the same order; the scores differ with
    the box, whose mean and spread the filter takes."""
    return len(a) == len(b) and all(
        all(abs(x - y) < SCORE_ROUNDING for x, y in zip(p[2], q[2])) and
        all(abs(x - y) <= 0.01 for x, y in zip(p[1], q[1])) for p, q in zip(a, b))


def run(binary, words):
    """The wall time, the peak resident MiB, the console output, the ten
    best placements (None when refused) and the exit status of one run."""
    cwd = tempfile.mkdtemp(prefix="varnelo_box_bench_")
    try:
        start = time.monotonic()
        with open(os.path.join(cwd, "stdout.txt"), "w") as out, open(os.path.join(cwd, "stderr.txt"), "w") as err:
            proc = subprocess.Popen([binary] + words + ["--odir", "out"], cwd=cwd, stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        with open(os.path.join(cwd, "stdout.txt")) as out, open(os.path.join(cwd, "stderr.txt")) as err:
            text = out.read() + err.read()
        code = os.waitstatus_to_exitcode(status)
        solutions = os.path.join(cwd, "out", "Rigid_solution.pdb")
        best = placements(solutions, 10) if code == 0 else None
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
    return {"wall": wall, "peak": usage.ru_maxrss / 1024.0, "text": text, "best": best, "status": code}


def stages(text):
    """[(title, seconds)] of the timings table."""
    table = text[text.find("Timing :"):]
    return [(m.group(1).strip(), float(m.group(2)))
            for m in re.finditer(r"^ (\S[^\n]*?) ?\.{2,} : ([0-9.e+-]+) s$", table, re.M)]


def report(label, size, runs, reference, base_walls):
    """Prints the median of every stage and of the wall time over runs;
    base_walls: the 100^3 map's wall times of the same binary, round by
    round, for the ratios (None for the 100^3 map itself)."""
    print("\n%s, %d^3 box%s" % (label, size, "" if len(runs) == 1 else ", median of %d rounds" % len(runs)))
    refused = [r for r in runs if r["status"] != 0]
    if refused:
        error = [l for l in refused[0]["text"].splitlines() if l.startswith("Error")]
        print("  refused (status %d): %s" % (refused[0]["status"], error[0] if error else "?"))
        return
    grid = re.search(r"Best grid size \.+ : \[(\d+), (\d+), (\d+)\]", runs[0]["text"])
    tables = [stages(r["text"]) for r in runs]
    for i, (title, _) in enumerate(tables[0]):
        print("  %-55s %9.2f s" % (title, statistics.median(t[i][1] for t in tables)))
    walls = [r["wall"] for r in runs]
    print("  %-55s %9.2f s" % ("wall", statistics.median(walls)))
    if len(runs) > 1:
        print("  %-55s %s" % ("wall of each round", " ".join("%.2f" % w for w in walls)))
    print("  %-55s %9.0f MiB" % ("peak memory", max(r["peak"] for r in runs)))
    print("  %-55s %s" % ("correlation grid", "x".join(grid.groups()) if grid else "?"))
    if base_walls:
        print("  %-55s %9.2f" % ("wall / wall of the 100^3 map", statistics.median(walls) / statistics.median(base_walls)))
        if len(runs) > 1:
            print("  %-55s %s" % ("the same in each round", " ".join("%.2f" % (w / b) for w, b in zip(walls, base_walls))))
    if reference is not None:
        print("  %-55s %s" % ("same ten best placements as the 100^3 map",
                              "yes" if all(same_places(r["best"], reference) for r in runs) else "NO"))


# The inputs are made by children of their own (fit_bench.in_child), which
# alone load numpy and hold the boxes.
def write_moved(source, target):
    import boxed_map
    boxed_map.write_moved_structure(source, target, (1, 2, 3), 37, (14.3, -9.1, 11.7))


def write_box(source, target, size):
    import boxed_map
    boxed_map.write_boxed_map(source, target, size)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnelo", required=True)
    parser.add_argument("--baseline", help="a second varnelo binary to time beside the first")
    parser.add_argument("--data", required=True, help="tests/data of the project")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--sizes", default="100,200,400")
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    binaries = [("after", os.path.abspath(args.varnelo))]
    if args.baseline:
        binaries.append(("before", os.path.abspath(args.baseline)))
    sizes = [int(s) for s in args.sizes.split(",")]

    scratch = tempfile.mkdtemp(prefix="varnelo_box_bench_data_")
    try:
        unpack_npc1(args.data, scratch)
        pdb = os.path.join(scratch, "moved.pdb")
        in_child(write_moved, os.path.join(scratch, "3jd8_A_fitted_in_map.pdb"), pdb)
        densities = {}
        for size in sizes:
            densities[size] = os.path.join(scratch, "box%d.mrc" % size)
            in_child(write_box, os.path.join(scratch, "emd_6640_bin2_crop100.mrc"), densities[size], size)
        runs = {}
        for _ in range(args.rounds):
            for size in sizes:
                for label, binary in binaries:
                    runs.setdefault((label, size), []).append(
                        run(binary, ["--ipdb", pdb, "--iedm", densities[size], "--dangle", "20", "--nthread",
                                     str(args.threads)]))
        for size in sizes:
            for label, _ in binaries:
                base = runs.get((label, 100))
                reference = base[0]["best"] if base and size != 100 else None
                base_walls = [r["wall"] for r in base] if base and size != 100 else None
                report(label, size, runs[(label, size)], reference, base_walls)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
