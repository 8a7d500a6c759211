#!/usr/bin/env python3
"""Times complete varnelo runs, with all threads and with 1 thread.

Cases: npc1 (chain A of PDB 3JD8 into its 100^3 map, tests/data/e2e) at a
step of 10 degrees, and the example (adenylate kinase into its 64^3 map,
examples/adk) at 20 degrees, with the default options otherwise (1000
solutions).  For every run it reports the wall time, the time of the
rotation scan (from the program's timings table), the scan time per
rotation of one worker (scan time x threads / rotations), the scan's
speed-up over 1 thread, the peak resident memory of the process
(getrusage of the child) and the correlation grid of the run (its
" Best grid size " line), and for every grid the time of the two transforms
that every rotation performs on it (GridFFTBenchmarks: the forward
transform of the turned map and the backward one of its value correlation).

With --baseline, a second binary (say, a build of an earlier commit) runs
every case too, each of its runs right after the same run of the first
binary, so that both meet the same load; the summary gives the ratios and
whether the two wrote the same ten best placements in Rigid_solution.pdb
(same rotations, translations within 0.01 A, same order where the scores
differ by more than the printed precision).

Usage: fit_bench.py --varnelo BIN [--baseline BIN] --fft-bench BIN --data DIR --examples DIR
                    [--threads N] [--cases npc1,adk] [--no-single]
"""

import argparse
import gzip
import json
import multiprocessing
import os
import re
import shutil
import subprocess
import tempfile
import time

# Scores closer than this count as equal: the files print them with 6 decimals.
SCORE_ROUNDING = 2e-6


def in_child(function, *args):
    """Runs function(*args) in a forked child.  The peak resident memory of a
    program starts from that of the process that starts it, so inputs that
    take much memory to make (large maps) are made outside the process that
    runs and measures varnelo."""
    child = multiprocessing.get_context("fork").Process(target=function, args=args)
    child.start()
    child.join()
    if child.exitcode != 0:
        raise SystemExit("could not make the inputs (%s)" % function.__name__)


def unpack_npc1(data, scratch):
    """The npc1 map and chain of data/e2e (tests/data), unpacked into
    scratch: {file name: path}."""
    paths = {}
    for name in ("emd_6640_bin2_crop100.mrc", "3jd8_A_fitted_in_map.pdb"):
        paths[name] = os.path.join(scratch, name)
        with gzip.open(os.path.join(data, "e2e", name + ".gz"), "rb") as src, open(paths[name], "wb") as dst:
            shutil.copyfileobj(src, dst)
    return paths


def run(binary, words, cwd):
    """(wall seconds, peak resident MiB, stdout, placements of Rigid_solution.pdb) of one run."""
    stdout, stderr = os.path.join(cwd, "stdout.txt"), os.path.join(cwd, "stderr.txt")
    start = time.monotonic()
    with open(stdout, "w") as out, open(stderr, "w") as err:
        proc = subprocess.Popen([binary] + words, cwd=cwd, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        # The resource usage of this child alone.
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        with open(stderr) as err:
            raise SystemExit("%s failed (%d): %s" % (binary, code, err.read()))
    with open(stdout) as out:
        text = out.read()
    return wall, usage.ru_maxrss / 1024.0, text, placements(os.path.join(cwd, "out", "Rigid_solution.pdb"), 10)


def placements(path, count):
    """[(score, (tau), (angles))] of the first count models of a solution file."""
    found = []
    remarks = {}
    with open(path) as f:
        for line in f:
            if line.startswith("REMARK"):
                number = int(line[6:10])
                if number in (6, 7, 8):
                    remarks[number] = tuple(float(v) for v in line.split(":", 1)[1].split())
                    if number == 8:
                        found.append((remarks[6][0], remarks[7], remarks[8]))
                        if len(found) == count:
                            break
    return found


def same_placements(a, b):
    """Whether two lists of placements agree: same rotations, translations
    within 0.01 A, the same order except among equal scores."""
    if len(a) != len(b):
        return False

    def close(p, q):
        return (all(abs(x - y) < SCORE_ROUNDING for x, y in zip(p[2], q[2])) and
                all(abs(x - y) <= 0.01 for x, y in zip(p[1], q[1])) and abs(p[0] - q[0]) < SCORE_ROUNDING)

    # Both lists are ordered by score, so only tied placements can swap.
    return all(any(close(p, q) for q in b) for p in a)


def timing(text, label):
    m = re.search(r"^ %s[^\n]*? : ([0-9.e+-]+) s$" % re.escape(label), text, re.M)
    return float(m.group(1))


def measure(binary, pdb, density, options, threads):
    cwd = tempfile.mkdtemp(prefix="varnelo_bench_")
    try:
        wall, peak, text, best = run(binary, ["--ipdb", pdb, "--iedm", density, "--odir", "out",
                                              "--nthread", str(threads)] + options, cwd)
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
    rotations = int(re.search(r"Scaning (\d+) rotations", text).group(1))
    scan = timing(text, "Scaning %d rotations" % rotations)
    grid = tuple(int(n) for n in re.search(r"Best grid size \.+ : \[(\d+), (\d+), (\d+)\]", text).groups())
    return {"threads": threads, "wall": wall, "scan": scan, "rotations": rotations, "grid": grid, "peak": peak,
            "best": best}


def fft_pair_times(fft_bench, grids):
    """{grid: seconds of the transform pair} from GridFFTBenchmarks."""
    if not grids:
        return {}
    words = ["%dx%dx%d" % g for g in sorted(grids)]
    out = subprocess.run([fft_bench] + words + ["--benchmark_filter=^BM_FFTPair/", "--benchmark_format=json",
                                                "--benchmark_repetitions=3",
                                                "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    times = {}
    for b in json.loads(out)["benchmarks"]:
        m = re.match(r"BM_FFTPair/(\d+)x(\d+)x(\d+)_median$", b["name"])
        if m:
            times[tuple(int(n) for n in m.groups())] = b["real_time"] * unit[b["time_unit"]]
    return times


def report(name, results, ffts):
    print("\n%s" % name)
    print("%-9s %7s %15s %8s %8s %10s %8s %9s %12s %13s" % (
        "binary", "threads", "grid", "wall s", "scan s", "rotations", "speed-up", "peak MiB", "ms/rot/wkr",
        "FFT pair ms"))
    for label, runs in results:
        single = [r for r in runs if r["threads"] == 1]
        for r in runs:
            per_rotation = r["scan"] * r["threads"] / r["rotations"]
            speedup = "%.2f" % (single[0]["scan"] / r["scan"]) if single else "-"
            fft = ffts.get(r["grid"])
            print("%-9s %7d %15s %8.1f %8.1f %10d %8s %9.0f %12.1f %13s" % (
                label, r["threads"], "x".join(str(n) for n in r["grid"]), r["wall"], r["scan"], r["rotations"],
                speedup, r["peak"], 1e3 * per_rotation, "%.2f" % (1e3 * fft) if fft else "n/a"))
    if len(results) == 2:
        after, before = results[0][1], results[1][1]
        for a, b in zip(after, before):
            print("threads %d: wall %.2f times faster, scan %.2f times faster, peak memory %.2f times; "
                  "same ten best placements: %s" % (a["threads"], b["wall"] / a["wall"], b["scan"] / a["scan"],
                                                     a["peak"] / b["peak"],
                                                     "yes" if same_placements(a["best"], b["best"]) else "NO"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnelo", required=True)
    parser.add_argument("--baseline", help="a second varnelo binary to time beside the first")
    parser.add_argument("--fft-bench", required=True, help="the GridFFTBenchmarks program")
    parser.add_argument("--data", required=True, help="tests/data of the project")
    parser.add_argument("--examples", required=True, help="examples/ of the project")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--cases", default="npc1,adk", help="comma-separated: npc1, adk")
    parser.add_argument("--no-single", action="store_true", help="skip the runs on 1 thread")
    args = parser.parse_args()

    binaries = [("after", args.varnelo)] + ([("before", args.baseline)] if args.baseline else [])
    thread_counts = [args.threads] + ([] if args.no_single or args.threads == 1 else [1])
    scratch = tempfile.mkdtemp(prefix="varnelo_bench_data_")
    try:
        adk = os.path.join(args.examples, "adk")
        npc1 = unpack_npc1(args.data, scratch)
        cases = {
            "npc1": ("npc1 (chain A of 3JD8 into EMD-6640, 100^3 map), --dangle 10",
                     npc1["3jd8_A_fitted_in_map.pdb"], npc1["emd_6640_bin2_crop100.mrc"], ["--dangle", "10"]),
            "adk": ("adenylate kinase (examples/adk, 64^3 map), --dangle 20", os.path.join(adk, "pdb1ake.pdb"),
                    os.path.join(adk, "1ake.mrc"), ["--dangle", "20"]),
        }
        measured = []
        for key in args.cases.split(","):
            name, pdb, density, options = cases[key]
            results = [(label, []) for label, _ in binaries]
            for threads in thread_counts:
                for (label, binary), (_, runs) in zip(binaries, results):
                    runs.append(measure(binary, pdb, density, options, threads))
            measured.append((name, results))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    grids = {r["grid"] for _, results in measured for _, runs in results for r in runs}
    ffts = fft_pair_times(args.fft_bench, grids)
    for name, results in measured:
        report(name, results, ffts)


if __name__ == "__main__":
    main()
