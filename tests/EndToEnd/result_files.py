#!/usr/bin/env python3
"""End-to-end tests of the result files: written whole or not at all, one
set per run that takes its names together at the end of a complete run, one
run per output directory, and read by other programs.

Each row of ROWS runs the real binary once in a working directory that its
setup prepared, and gives the status the run must end with and a fragment of
its standard error.  Beyond that, every row checks:

- no temporary file (".incomplete-") is left anywhere;
- a failed run leaves every file that existed before it byte for byte as it
  was, and writes none of its own;
- a complete run writes solution files that gemmi reads, with models
  numbered from 1 and an END record after the last, and adds one block to
  "log.txt".

ResultSetTest runs the adk example over the complete results of an earlier
run: a full disk at the refined solutions, a SIGTERM while they are written,
a second run into a directory in use, a working directory that cannot be
written.

A full disk is simulated for any user, root included, by a file-size limit
(RLIMIT_FSIZE) in the child with SIGXFSZ ignored, so that writes beyond the
limit fail with EFBIG ("File too large").

Usage: result_files.py --varnelo BIN --rotations TOOL --data DIR [unittest arguments]
"""

import errno
import fcntl
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time

import e2e

SOLUTION_FILES = ("Rigid_solution.pdb", "Solution.pdb")
LOCK = ".varnelo.lock"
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


# The maps take 56 KB each, the solution files of 40 models about
# 150 KB each.
ROWS = [
    # name, setup, arguments, status, fragment of standard error
    ("coordinates beyond the PDB columns", far_from_the_origin, ["--nsolutions", "5"], 1,
     "does not fit columns 31-38 of a PDB ATOM line"),
    ("disk full at the solution files", full_disk(100_000), ["--nsolutions", "40"], 1,
     "Error: could not write the solution file out/Rigid_solution.pdb: " + FILE_TOO_LARGE),
    # The copy of the map, as large as the simulated density, is written
    # first, while the map is read.
    ("disk full at the maps", full_disk(20_000), ["--nsolutions", "40"], 1,
     "Error: could not write CCP4 density map file out/edm.map: " + FILE_TOO_LARGE),
    ("more than ten models replace earlier results", earlier_results, ["--nsolutions", "12"], 0, ""),
]


def words(setup, more):
    return [e2e.ARGS.varnelo, "--ipdb", setup.pdb, "--iedm", setup.density, "--odir", "out", "--nthread", "2",
            "--dangle", "60"] + more


def run(setup, more, check=False):
    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        if setup.limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (setup.limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

    proc = subprocess.run(words(setup, more), cwd=setup.cwd, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=600, preexec_fn=limit_file_size)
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


def changed(before, after):
    """The files that a run added, removed or changed."""
    return sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))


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
                    self.assertEqual(changed(before, after), [])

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


STOPPED = ("Error: the run stops without results, as one of its result files could not be written; the results "
           "of earlier runs are left as they were\n")


class ResultSetTest(e2e.EndToEndCase):
    """The adk example, refined solutions of 12 models (about 1.6 MB each),
    over the complete results of an earlier run of 5 models."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="varnelo_result_set_")
        data = e2e.ARGS.data
        cls.pdb = os.path.join(data, "structures", "pdb1ake.pdb")
        cls.density = os.path.join(data, "maps", "1ake.mrc")
        cls.earlier = os.path.join(cls.scratch, "earlier")
        reference = os.path.join(cls.scratch, "reference")
        for cwd, models in ((cls.earlier, "5"), (reference, "12")):
            os.mkdir(cwd)
            run(Setup(cwd, cls.pdb, cls.density), ["--nsolutions", models], check=True)
        # The refined models are a little longer than the rigid ones (signs
        # and digits of their increments).
        cls.rigid_size, cls.refined_size = (os.path.getsize(os.path.join(reference, "out", name))
                                            for name in SOLUTION_FILES)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def over_earlier_results(self, limit=None):
        cwd = self.workdir()
        shutil.copytree(self.earlier, cwd, dirs_exist_ok=True)
        return Setup(cwd, self.pdb, self.density, limit), snapshot(cwd)

    def assertUnchanged(self, setup, before, described):
        after = snapshot(setup.cwd)
        self.assertEqual(changed(before, after), [], described)
        self.assertEqual([p for p in after if ".incomplete-" in p], [])

    def test_full_disk_at_the_refined_solutions(self):
        self.assertLess(self.rigid_size, self.refined_size)
        setup, before = self.over_earlier_results(limit=(self.rigid_size + self.refined_size) // 2)
        proc = run(setup, ["--nsolutions", "12"])
        described = "status %d\n--- stderr\n%s" % (proc.returncode, proc.stderr)
        self.assertEqual(proc.returncode, 1, described)
        self.assertUnchanged(setup, before, described)
        self.assertEqual(proc.stderr, "Error: could not write the solution file out/Solution.pdb: %s\n%s"
                         % (FILE_TOO_LARGE, STOPPED))
        # The run got as far as the refined solutions, and stopped there.
        self.assertIn(" Saving optimized solutions ", proc.stdout)
        self.assertNotIn("Timing", proc.stdout)

    def test_terminated_while_the_refined_solutions_are_written(self):
        setup, before = self.over_earlier_results()
        proc = subprocess.Popen(words(setup, ["--nsolutions", "150"]), cwd=setup.cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        temporary = os.path.join(setup.cwd, "out", "Solution.pdb.incomplete-%d" % proc.pid)
        deadline = time.monotonic() + 300
        # A few milliseconds between looks: the solution file is written over
        # far longer than that, and a busy loop would take a core from the run.
        while not os.path.exists(temporary) and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.005)
        proc.send_signal(signal.SIGTERM)
        _, errors = proc.communicate(timeout=600)
        described = "status %d\n--- stderr\n%s" % (proc.returncode, errors)
        self.assertEqual(proc.returncode, -signal.SIGTERM, described)
        self.assertUnchanged(setup, before, described)

    def test_second_run_into_a_directory_in_use(self):
        setup, before = self.over_earlier_results()
        lock_path = os.path.join(setup.cwd, "out", LOCK)
        with open(lock_path, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            lock.write("%d\n" % os.getpid())
            lock.flush()
            before = snapshot(setup.cwd)
            proc = run(setup, ["--nsolutions", "12"])
            described = "status %d\n--- stderr\n%s" % (proc.returncode, proc.stderr)
            self.assertEqual(proc.returncode, 1, described)
            self.assertEqual(proc.stderr, "Error: the output directory out is in use by another run (process %d): "
                             "wait for it to end or choose another --odir\n" % os.getpid())
            self.assertEqual(proc.stdout, "")
            self.assertUnchanged(setup, before, described)
        # A lock file whose holder is gone, as a killed run leaves it, blocks
        # no one; the run that takes it over removes it at its end.
        proc = run(setup, ["--nsolutions", "12"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertFalse(os.path.exists(lock_path))
        self.assertEqual(log_blocks(snapshot(setup.cwd)), 2)

    def test_working_directory_that_cannot_be_written(self):
        # No user, root included, can create a file in /proc.
        odir = os.path.join(self.workdir(), "out")
        proc = subprocess.run([e2e.ARGS.varnelo, "--ipdb", self.pdb, "--iedm", self.density, "--odir", odir,
                               "--nthread", "2", "--dangle", "60"], cwd="/proc", capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=600)
        described = "status %d\n--- stderr\n%s" % (proc.returncode, proc.stderr)
        self.assertEqual(proc.returncode, 1, described)
        self.assertTrue(proc.stderr.startswith(
            "Error: could not write into the working directory /proc (where density.map goes): "), described)
        # Refused before the banner, and before anything is written.
        self.assertEqual(proc.stdout, "")
        self.assertEqual(os.listdir(odir), [])


if __name__ == "__main__":
    e2e.main(__doc__)
