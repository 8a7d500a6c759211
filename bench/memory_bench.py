#!/usr/bin/env python3
"""Compares the peak memory that varnelo estimates for a run (the value line
" Estimated peak memory ", which judges whether a run fits the machine)
with the peak resident memory of the run itself.

For each case it prints the options, the estimate, the measured peak (the
largest resident set of the process, from wait4) and their ratio.  The cases
cover the example (adenylate kinase into its 64^3 map) and the npc1 chain in
its 100^3 map (the whole map is its window): one and three threads, normal
modes, many candidates, the multistep search and a run without padding.

Usage: memory_bench.py --varnelo BIN --data DIR --examples DIR
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import tempfile

CASES = [
    ("adk", ["--nthread", "1", "--dangle", "30", "--nsolutions", "10"]),
    ("adk", ["--nthread", "3", "--dangle", "30", "--nsolutions", "10"]),
    ("adk", ["--nthread", "2", "--dangle", "30", "--nmodes", "5", "--nsolutions", "100"]),
    ("adk", ["--nthread", "2", "--dangle", "30", "--nsolutions", "100000"]),
    ("adk", ["--nthread", "2", "--dangle", "60", "--multistep", "--nsolutions", "10"]),
    ("npc1", ["--nthread", "1", "--dangle", "60", "--nsolutions", "10"]),
    ("npc1", ["--nthread", "3", "--dangle", "60", "--nsolutions", "10"]),
    ("npc1", ["--nthread", "2", "--dangle", "60", "--nmodes", "3", "--nsolutions", "10"]),
    ("npc1", ["--nthread", "3", "--dangle", "60", "--nopadding", "--nsolutions", "10"]),
]


def run(binary, words):
    """(estimated MiB, peak resident MiB) of one run."""
    cwd = tempfile.mkdtemp(prefix="varnelo_memory_")
    try:
        with open(os.path.join(cwd, "stdout.txt"), "w") as out, open(os.path.join(cwd, "stderr.txt"), "w") as err:
            proc = subprocess.Popen([binary] + words + ["--odir", "out"], cwd=cwd, stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)
        with open(os.path.join(cwd, "stdout.txt")) as out:
            text = out.read()
        if os.waitstatus_to_exitcode(status) != 0:
            with open(os.path.join(cwd, "stderr.txt")) as err:
                raise SystemExit("varnelo failed: %s" % err.read())
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
    estimate = float(re.search(r"Estimated peak memory \.+ : (\S+) MiB", text).group(1))
    return estimate, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnelo", required=True)
    parser.add_argument("--data", required=True, help="tests/data of the project")
    parser.add_argument("--examples", required=True, help="examples/ of the project")
    args = parser.parse_args()
    # The runs happen in directories of their own.
    for name in ("varnelo", "data", "examples"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    scratch = tempfile.mkdtemp(prefix="varnelo_memory_data_")
    try:
        inputs = {"adk": [os.path.join(args.examples, "adk", "pdb1ake.pdb"),
                          os.path.join(args.examples, "adk", "1ake.mrc")]}
        npc1 = []
        for name in ("3jd8_A_fitted_in_map.pdb", "emd_6640_bin2_crop100.mrc"):
            npc1.append(os.path.join(scratch, name))
            with gzip.open(os.path.join(args.data, "e2e", name + ".gz"), "rb") as src, open(npc1[-1], "wb") as dst:
                shutil.copyfileobj(src, dst)
        inputs["npc1"] = npc1

        print("%-5s %-52s %12s %12s %7s" % ("case", "options", "estimate MiB", "peak MiB", "ratio"))
        for name, options in CASES:
            pdb, density = inputs[name]
            estimate, peak = run(args.varnelo, ["--ipdb", pdb, "--iedm", density] + options)
            print("%-5s %-52s %12.0f %12.0f %7.2f" % (name, " ".join(options), estimate, peak, estimate / peak),
                  flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
