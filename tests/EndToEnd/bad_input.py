#!/usr/bin/env python3
"""Bad and unusual input on the real binary: one table of cases.

Each row of ROWS runs varnelo once, in a fresh working directory with the
output directory "out", and checks:
  - the exit status ("status");
  - that standard output or standard error holds a stable part of the
    message ("message");
  - that no result file is passed off as complete: a run that fails leaves
    no solution file and no run log; a run that succeeds leaves solution
    files whose every model is closed, and its run log.

Words of "args" that name an entry of INPUTS are replaced by the path of
that file, written by the test; "{data}" stands for the repository's
tests/data.  A row with "min_memory_gib" is skipped on machines with more
memory than that (its refusal depends on the machine).

Usage: bad_input.py --varnelo BIN --data DIR [unittest arguments]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import mrcfile
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402  (the shared map and structure helpers)

ARGS = None

VOXEL = 2.0
COUNTS = (24, 24, 24)
# Fast settings for the rows whose run reaches the scan.
FAST = ["--nthread", "2", "--dangle", "60", "--nsolutions", "5"]


def chain():
    """The test chain of 40 C-alpha atoms, centred in the 24^3 map's box."""
    lines, xyz = e2e.random_chain(seed=7)
    centre = (np.array(COUNTS) - 1) / 2.0 * VOXEL
    return lines, xyz - xyz.mean(axis=0) + centre


def write_chain(path):
    e2e.write_atoms(path, *chain())


def write_chain_map(path):
    _, xyz = chain()
    e2e.write_map(path, e2e.gaussian_density(xyz, np.zeros(3), np.array(COUNTS), VOXEL), VOXEL)


def write_filled_map(value):
    return lambda path: e2e.write_map(path, np.full(COUNTS, value), VOXEL)


def write_chain_with_zinc(path):
    """The chain and one zinc ion 20 A beyond its farthest atom along x."""
    lines, xyz = chain()
    zinc = xyz[np.argmax(xyz[:, 0])] + np.array([20.0, 0.0, 0.0])
    with open(path, "w") as f:
        for line, p in zip(lines, xyz):
            f.write("%s%8.3f%8.3f%8.3f%s\n" % (line[:30], p[0], p[1], p[2], line[54:]))
        f.write("HETATM   41 ZN    ZN A 100    %8.3f%8.3f%8.3f  1.00  0.00          ZN\n" % tuple(zinc))
        f.write("END\n")


def write_stretched_chain(path):
    """The chain stretched four times about the map's centre: wider than the
    map's box, and wider than the padded grid of the scan."""
    lines, xyz = chain()
    centre = (np.array(COUNTS) - 1) / 2.0 * VOXEL
    e2e.write_atoms(path, lines, (xyz - centre) * 4.0 + centre)


def write_map_300(path):
    """A 300^3 map (padded to 512^3 for the scan) with one dense cube."""
    density = np.zeros((300, 300, 300), dtype=np.float32)
    density[140:160, 140:160, 140:160] = 1.0
    with mrcfile.new(path, overwrite=True) as m:
        m.set_data(density)
        m.voxel_size = VOXEL


INPUTS = {
    "chain.pdb": write_chain,
    "chain.mrc": write_chain_map,
    "zero.mrc": write_filled_map(0.0),
    "constant.mrc": write_filled_map(3.5),
    "zinc.pdb": write_chain_with_zinc,
    "stretched.pdb": write_stretched_chain,
    "map300.mrc": write_map_300,
}

ADK = ["--ipdb", "{data}/structures/pdb1ake.pdb", "--iedm", "{data}/maps/1ake.mrc"]

ROWS = [
    dict(name="sigma under which an atom's Gaussian underflows on a 2 A map",
         args=["--ipdb", "chain.pdb", "--iedm", "chain.mrc", "--sigma", "0.03"] + FAST,
         status=1, message="the smallest sound value is --sigma 0.442"),
    dict(name="the smallest sound sigma itself runs",
         args=["--ipdb", "chain.pdb", "--iedm", "chain.mrc", "--sigma", "0.442"] + FAST,
         status=0, message="Total time"),
    dict(name="filter level that keeps no voxel",
         args=["--ipdb", "chain.pdb", "--iedm", "chain.mrc", "--filtersigma", "1000"] + FAST,
         status=1, message="--filtersigma 1000 keeps no voxel of the map"),
    dict(name="all-zero map",
         args=["--ipdb", "chain.pdb", "--iedm", "zero.mrc"] + FAST,
         status=1, message="holds the value 0: a map without contrast"),
    dict(name="constant map",
         args=["--ipdb", "chain.pdb", "--iedm", "constant.mrc"] + FAST,
         status=1, message="holds the value 3.5: a map without contrast"),
    dict(name="structure larger than the map's box",
         args=["--ipdb", "stretched.pdb", "--iedm", "chain.mrc"] + FAST,
         status=0, message="Warning: 8 of 40 atoms (20.0 % of the mass) lie outside the 32 x 32 x 32 grid"),
    dict(name="isolated zinc ion in a rigid fit",
         args=["--ipdb", "zinc.pdb", "--iedm", "chain.mrc", "--nmodes", "0"] + FAST,
         status=0, message="Total time"),
    dict(name="isolated zinc ion with modes",
         args=["--ipdb", "zinc.pdb", "--iedm", "chain.mrc", "--nmodes", "2"] + FAST,
         status=1, message="atom 41 (ZN  ZN A100) has no neighbour within --cutoff 10 A"),
    dict(name="empty option value",
         args=["--ipdb", "chain.pdb", "--iedm", "chain.mrc", "--dangle", ""],
         status=1, message="The value of this argument is empty."),
    dict(name="negative maxrmsd",
         args=["--ipdb", "chain.pdb", "--iedm", "chain.mrc", "--maxrmsd", "-1"],
         status=1, message="Value '-1' does not meet constraint: a finite number of at least 0"),
    dict(name="negative cluster threshold",
         args=["--ipdb", "chain.pdb", "--iedm", "chain.mrc", "--clusterThreshold", "-3"],
         status=1, message="Value '-3' does not meet constraint: a finite number of at least 0"),
    dict(name="angular step whose rotation set cannot be held",
         args=["--ipdb", "chain.pdb", "--iedm", "chain.mrc", "--dangle", "1e-3"],
         status=1, message="choose a larger --dangle"),
    dict(name="300^3 map padded to 512^3",
         args=["--ipdb", "chain.pdb", "--iedm", "map300.mrc", "--nthread", "16"],
         status=1, message="grid of the scan", min_memory_gib=160),
    dict(name="a thousand normal modes",
         args=ADK + ["--nmodes", "1000", "--nthread", "2"],
         status=1, message="choose fewer --nmodes"),
]


def machine_memory_gib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) / 1024.0 / 1024.0
    return float("inf")


class BadInputTest(unittest.TestCase):
    def setUp(self):
        self.inputs = tempfile.mkdtemp(prefix="varnelo_bad_input_")

    def tearDown(self):
        shutil.rmtree(self.inputs, ignore_errors=True)

    def input_path(self, name):
        path = os.path.join(self.inputs, name)
        if not os.path.exists(path):
            INPUTS[name](path)
        return path

    def words(self, row):
        return [self.input_path(w) if w in INPUTS else w.replace("{data}", ARGS.data) for w in row["args"]]

    def check_results(self, row, out):
        names = ("Rigid_solution.pdb", "Solution.pdb")
        if row["status"] != 0:
            present = [n for n in names + ("log.txt",) if os.path.exists(os.path.join(out, n))]
            self.assertEqual(present, [], "a failed run left result files")
            return
        for name in names:
            with open(os.path.join(out, name)) as f:
                records = [line[:6] for line in f]
            models = records.count("MODEL ")
            self.assertGreater(models, 0, name)
            self.assertEqual(records.count("ENDMDL"), models, name + ": a model is not closed")
        self.assertTrue(os.path.exists(os.path.join(out, "log.txt")))

    def test_table(self):
        memory = machine_memory_gib()
        for row in ROWS:
            with self.subTest(row["name"]):
                if memory > row.get("min_memory_gib", float("inf")):
                    continue
                cwd = tempfile.mkdtemp(prefix="varnelo_bad_input_run_")
                try:
                    proc = subprocess.run([ARGS.varnelo] + self.words(row) + ["--odir", "out"], cwd=cwd,
                                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300)
                    described = "status %d\n--- stdout (end)\n%s\n--- stderr\n%s" % (
                        proc.returncode, proc.stdout[-2000:], proc.stderr)
                    self.assertEqual(proc.returncode, row["status"], described)
                    self.assertIn(row["message"], proc.stdout + proc.stderr, described)
                    # One prefix, never "Error: Error: ".
                    self.assertNotIn("Error: Error", proc.stderr, described)
                    self.check_results(row, os.path.join(cwd, "out"))
                finally:
                    shutil.rmtree(cwd, ignore_errors=True)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnelo", required=True)
    parser.add_argument("--data", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.data = os.path.abspath(ARGS.data)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
