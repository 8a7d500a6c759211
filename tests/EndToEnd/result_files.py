#!/usr/bin/env python3
"""End-to-end tests of the result files: written whole or not at all, and
read by other programs.

Each row of ROWS runs the real binary once in a working directory that its
setup prepared, and gives the status the run must end with and a fragment of
its standard error.  Beyond that, every row checks:

- no temporary file (".incomplete-") is left anywhere;
- a failed run leaves every solution file that existed before it byte for
  byte as it was, writes no solution file of its own, and adds no block to
  "log.txt";
- a complete run writes solution files that gemmi reads, with models
  numbered from 1 and an END record after the last, and adds one block to
  "log.txt".

A full disk is simulated for any user, root included, by a file-size limit
(RLIMIT_FSIZE) in the child with SIGXFSZ ignored, so that writes beyond the
limit fail with EFBIG ("File too large").

Usage: result_files.py --varnelo BIN --rotations TOOL --data DIR [unittest arguments]
"""

import errno
import os
import re
import resource
import signal
import subprocess

import e2e

SOLUTION_FILES = ("Rigid_solution.pdb", "Solution.pdb")
FILE_TOO_LARGE = os.strerror(errno.EFBIG)


class Setup:
    """A working directory with its inputs, and the file-size limit of the
    run (None for none)."""

    def __init__(self, cwd, pdb, density, limit=None):
        self.cwd, self.pdb, self.density, self.limit = cwd, pdb, density, limit


def chain_in_map(test, origin=(0.0, 0.0, 0.0)):
    """The synthetic case of e2e.py (a 40-atom chain, a 24^3 map of 2 A
    voxels) with the map's origin where asked."""
    pdb, density, *_ = test.synthetic_case(60, 17, origin=origin)
    return Setup(test.workdir(), pdb, density)


def far_from_the_origin(test):
    # The map spans x from -1062 to -1016 A: placed in it, the chain has
    # coordinates that the eight columns of a PDB coordinate cannot hold.
    return chain_in_map(test, origin=(-1064.0, 0.0, 0.0))


def earlier_results(test):
    """A directory that already holds the complete results of a run."""
    setup = chain_in_map(test)
    run(setup, ["--nsolutions", "5"], check=True)
    return setup


def full_disk(limit):
    def setup(test):
        s = earlier_results(test)
        s.limit = limit
        return s
    return setup


# The simulated density takes 56 KB, the solution files of 40 models about
# 150 KB each.
ROWS = [
    # name, setup, arguments, status, fragment of standard error
    ("coordinates beyond the PDB columns", far_from_the_origin, ["--nsolutions", "5"], 1,
     "does not fit columns 31-38 of a PDB ATOM line"),
    ("disk full at the solution files", full_disk(100_000), ["--nsolutions", "40"], 1,
     "Error: could not write the solution file out/Rigid_solution.pdb: " + FILE_TOO_LARGE),
    ("disk full at the simulated density", full_disk(20_000), ["--nsolutions", "40"], 1,
     "Error: could not write CCP4 density map file density.map: " + FILE_TOO_LARGE),
    ("more than ten models replace earlier results", earlier_results, ["--nsolutions", "12"], 0, ""),
]


def run(setup, more, check=False):
    words = [e2e.ARGS.varnelo, "--ipdb", setup.pdb, "--iedm", setup.density, "--odir", "out", "--nthread", "2",
             "--dangle", "60"] + more

    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        if setup.limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (setup.limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

    proc = subprocess.run(words, cwd=setup.cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=600, preexec_fn=limit_file_size)
    if check and proc.returncode != 0:
        raise AssertionError("the setup run failed: " + proc.stderr)
    return proc


def snapshot(root):
    """{relative path: bytes} of every file under root."""
    files = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


def log_blocks(files):
    """The number of runs that "log.txt" records."""
    return len(re.findall(rb"^run of ", files.get(os.path.join("out", "log.txt"), b""), re.M))


class ResultFilesTest(e2e.EndToEndCase):
    def test_rows(self):
        for name, setup, more, status, message in ROWS:
            with self.subTest(name):
                s = setup(self)
                before = snapshot(s.cwd)
                proc = run(s, more)
                described = "status %d\n--- stderr\n%s" % (proc.returncode, proc.stderr)
                self.assertEqual(proc.returncode, status, described)
                self.assertIn(message, proc.stderr, described)
                after = snapshot(s.cwd)
                self.assertEqual([p for p in after if ".incomplete-" in p], [])
                if status == 0:
                    self.assertEqual(log_blocks(after), log_blocks(before) + 1)
                    self.check_complete(s, after, more)
                else:
                    for solution in SOLUTION_FILES:
                        path = os.path.join("out", solution)
                        self.assertEqual(after.get(path), before.get(path), path)
                    self.assertEqual(log_blocks(after), log_blocks(before))

    def check_complete(self, setup, files, more):
        try:
            import gemmi
        except ImportError:
            self.skipTest("gemmi is not installed (scripts/install-deps.sh installs python3-gemmi)")
        models = int(more[more.index("--nsolutions") + 1])
        atoms = len(e2e.read_atoms(setup.pdb)[0])
        for solution in SOLUTION_FILES:
            path = os.path.join(setup.cwd, "out", solution)
            structure = gemmi.read_structure(path)
            self.assertEqual([m.name for m in structure], [str(k) for k in range(1, models + 1)], solution)
            for model in structure:
                self.assertEqual(model.count_atom_sites(), atoms, solution)
            self.assertTrue(files[os.path.join("out", solution)].endswith(b"ENDMDL\nEND\n"), solution)


if __name__ == "__main__":
    e2e.main(__doc__)
