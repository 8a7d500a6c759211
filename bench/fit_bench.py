#!/usr/bin/env python3
"""Times complete varnelo runs with 1 thread and with all threads.

For each case it prints the wall time of the run, the time of the rotation
scan (from the program's timings table), rotations per second, the thread
speed-up, the peak resident memory of the run, and the time per rotation of
one worker divided by the time of the FFTs that every rotation performs (one
real-to-complex transform of the target and one complex-to-real transform for
the value map; a rotation that adds records to its worker's set performs
M + M(M+1)/2 more, 27 without normal modes, so the ratio counts those as
overhead), the FFT times being those of FFTBenchmarks on the padded grid
size.

Usage: fit_bench.py --varnelo BIN --fft-json FILE --data DIR --examples DIR [--threads N]
"""

import argparse
import gzip
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

# The inverse transforms of every rotation: the value map's correlation.
INVERSE_TRANSFORMS = 1


def fft_times(path):
    """{n: (r2c seconds, c2r seconds)} from FFTBenchmarks' JSON output."""
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    times = {}
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            m = re.match(r"BM_(RealToComplex|ComplexToReal)/(\d+)$", b["name"])
            if m:
                n = int(m.group(2))
                seconds = b["real_time"] * unit[b["time_unit"]]
                pair = times.setdefault(n, [None, None])
                pair[0 if m.group(1) == "RealToComplex" else 1] = seconds
    return times


def rotation_fft_time(ffts, grid):
    """Seconds of the FFTs of one rotation on a grid^3, or None when
    FFTBenchmarks gave no time for that size."""
    r2c, c2r = ffts.get(grid, (None, None))
    if r2c is None or c2r is None:
        return None
    return r2c + INVERSE_TRANSFORMS * c2r


def run(binary, words, cwd):
    """(wall seconds, peak resident MiB, stdout) of one run."""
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
            raise SystemExit("varnelo failed (%d): %s" % (code, err.read()))
    with open(stdout) as out:
        return wall, usage.ru_maxrss / 1024.0, out.read()


def timing(text, label):
    m = re.search(r"^ %s[^\n]*? : ([0-9.e+-]+) s$" % re.escape(label), text, re.M)
    return float(m.group(1))


def bench_case(name, binary, pdb, density, options, threads, ffts):
    print("\n%s: %s" % (name, " ".join(options)))
    print("%8s %9s %9s %10s %8s %8s %11s %11s %14s" % ("threads", "wall s", "scan s", "rotations", "rot/s",
                                                      "speed-up", "peak MiB", "ms/rot/wkr", "rot / its FFTs"))
    results = []
    for n in (1, threads):
        cwd = tempfile.mkdtemp(prefix="varnelo_bench_")
        try:
            wall, peak, text = run(binary, ["--ipdb", pdb, "--iedm", density, "--odir", "out",
                                            "--nthread", str(n)] + options, cwd)
        finally:
            shutil.rmtree(cwd, ignore_errors=True)
        rotations = int(re.search(r"Scaning (\d+) rotations", text).group(1))
        scan = timing(text, "Scaning %d rotations" % rotations)
        grid = int(re.search(r"Best grid size \.+ : \[(\d+), (\d+), (\d+)\]", text).group(1))
        results.append((n, wall, scan, rotations, grid, peak))
    base_scan = results[0][2]
    for n, wall, scan, rotations, grid, peak in results:
        per_rotation = scan * n / rotations
        fft = rotation_fft_time(ffts, grid)
        ratio = "%.2f" % (per_rotation / fft) if fft is not None else "n/a (no FFT time for %d^3)" % grid
        print("%8d %9.2f %9.2f %10d %8.2f %8.2f %11.0f %11.1f %14s" % (
            n, wall, scan, rotations, rotations / scan, base_scan / scan, peak, 1000.0 * per_rotation, ratio))
    for grid in sorted({r[4] for r in results}):
        fft = rotation_fft_time(ffts, grid)
        if fft is not None:
            r2c, c2r = ffts[grid]
            print("FFTs of one rotation on %d^3: 1 x %.2f ms + %d x %.2f ms = %.1f ms" % (
                grid, 1e3 * r2c, INVERSE_TRANSFORMS, 1e3 * c2r, 1e3 * fft))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnelo", required=True)
    parser.add_argument("--fft-json", required=True)
    parser.add_argument("--data", required=True, help="tests/data of the project")
    parser.add_argument("--examples", required=True, help="examples/ of the project")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    args = parser.parse_args()
    ffts = fft_times(args.fft_json)

    adk = os.path.join(args.examples, "adk")
    bench_case("example (adenylate kinase, 64^3 map)", args.varnelo, os.path.join(adk, "pdb1ake.pdb"),
               os.path.join(adk, "1ake.mrc"), ["--dangle", "20", "--nsolutions", "10"], args.threads, ffts)

    scratch = tempfile.mkdtemp(prefix="varnelo_bench_data_")
    try:
        files = {}
        for name in ("emd_6640_bin2_crop100.mrc", "3jd8_A_fitted_in_map.pdb"):
            files[name] = os.path.join(scratch, name)
            with gzip.open(os.path.join(args.data, "e2e", name + ".gz"), "rb") as src, \
                    open(files[name], "wb") as dst:
                shutil.copyfileobj(src, dst)
        bench_case("npc1 (one chain of EMD-6640, 100^3 map padded to 128^3)", args.varnelo,
                   files["3jd8_A_fitted_in_map.pdb"], files["emd_6640_bin2_crop100.mrc"],
                   ["--dangle", "30", "--nsolutions", "10"], args.threads, ffts)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
