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

CreatedDirectoryTest runs it into an output directory that it creates, and
ends it without results in several ways.

A full disk is simulated for any user, root included, by a file-size limit
(RLIMIT_FSIZE) in the child with SIGXFSZ ignored, so that writes beyond the
limit fail with EFBIG ("File too large").

Usage: result_files.py --varnelo BIN --rotations TOOL --data DIR [unittest arguments]
"""

import errno
import fcntl
import os
import pwd
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess
import tempfile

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
    # coordinates that the eight columns of a PDB coordinate cannot hold,
    # which the run finds out before the search.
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
     "beyond the -999.999 to 9999.999 A that the coordinate columns of a PDB file hold"),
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
    # Whatever the processors, the runs' messages are compared as a machine
    # of 2 or more gives them.
    proc.stderr = e2e.without_thread_warning(proc.stderr)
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


# What a complete run of RunEndsTest changes over the earlier results: the
# solution files of another count of models, and the run log.
NEW_SET = sorted([os.path.join("out", name) for name in SOLUTION_FILES] + [os.path.join("out", "log.txt")])

STOPPED = ("Error: the run stops without results, as one of its result files could not be written; the results "
           "of earlier runs are left as they were\n")


class AdkOverEarlierResults(e2e.EndToEndCase):
    """Runs of the adk example over the complete results of an earlier run
    of EARLIER_MODELS models, made once for the class."""

    EARLIER_MODELS = "5"

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="varnelo_adk_")
        data = e2e.ARGS.data
        cls.pdb = os.path.join(data, "structures", "pdb1ake.pdb")
        cls.density = os.path.join(data, "maps", "1ake.mrc")
        cls.earlier = os.path.join(cls.scratch, "earlier")
        os.mkdir(cls.earlier)
        run(Setup(cls.earlier, cls.pdb, cls.density), ["--nsolutions", cls.EARLIER_MODELS], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)


class ResultSetTest(AdkOverEarlierResults):
    """The adk example, refined solutions of 12 models (about 1.6 MB each),
    over the complete results of an earlier run of 5 models."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        reference = os.path.join(cls.scratch, "reference")
        os.mkdir(reference)
        run(Setup(reference, cls.pdb, cls.density), ["--nsolutions", "12"], check=True)
        # The refined models are a little longer than the rigid ones (signs
        # and digits of their increments).
        cls.rigid_size, cls.refined_size = (os.path.getsize(os.path.join(reference, "out", name))
                                            for name in SOLUTION_FILES)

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
        # The solution file is written over far longer than a look takes.
        e2e.wait_for(temporary, proc, 300)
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
        self.assertTrue(e2e.without_thread_warning(proc.stderr).startswith(
            "Error: could not write into the working directory /proc (where density.map goes): "), described)
        # Refused before the banner, and before anything is written; the
        # output directory that it made is gone again.
        self.assertEqual(proc.stdout, "")
        self.assertFalse(os.path.exists(odir))


class CreatedDirectoryTest(e2e.EndToEndCase):
    """The output directory that a run of the adk example creates with its
    parents: a run that ends without results, refused before the search,
    failing at its end or stopped by a signal, removes what it made; what
    was there stays, and so does a directory made into which anything else
    was put, while a complete run keeps its own."""

    # --odir, and the directories there before the run.
    ODIRS = [("fresh", []), ("fresh/deeper", []), ("there/deeper", ["there"]), ("there", ["there"])]

    def command(self, odir, density=None, dangle="60"):
        data = e2e.ARGS.data
        return [e2e.ARGS.varnelo, "--ipdb", os.path.join(data, "structures", "pdb1ake.pdb"),
                "--iedm", density or os.path.join(data, "maps", "1ake.mrc"), "--odir", odir,
                "--nthread", "2", "--dangle", dangle, "--nsolutions", "4"]

    def prepared(self, there=()):
        cwd = self.workdir()
        for name in there:
            os.mkdir(os.path.join(cwd, name))
        return cwd, snapshot_entries(cwd)

    def test_refused_run_removes_what_it_made(self):
        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))

        refusals = [
            # what refuses the run, its map, what standard error says, the
            # child's set-up
            ("missing map", "missing.map", "could not open CCP4 density map file missing.map", None),
            ("memory limit", None, "memory", limit_memory),
        ]
        for name, density, message, limit in refusals:
            for odir, there in self.ODIRS:
                with self.subTest(name, odir=odir):
                    cwd, before = self.prepared(there)
                    proc = subprocess.run(self.command(odir, density), cwd=cwd, capture_output=True, text=True,
                                          stdin=subprocess.DEVNULL, timeout=60, preexec_fn=limit)
                    described = "status %d\n--- stderr\n%s" % (proc.returncode, proc.stderr)
                    self.assertEqual(proc.returncode, 1, described)
                    self.assertIn(message, proc.stderr, described)
                    self.assertEqual(snapshot_entries(cwd), before, described)

    def test_run_that_fails_at_its_end_removes_what_it_made(self):
        cwd, before = self.prepared()
        env = dict(os.environ, LD_PRELOAD=RENAME_FAULTS, VARNELO_TEST_FAILING_RENAME="deeper/Solution.pdb")
        proc = subprocess.run(self.command("fresh/deeper"), cwd=cwd, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120, env=env)
        self.assertEqual((proc.returncode, e2e.without_thread_warning(proc.stderr)),
                         (1, "Error: could not give fresh/deeper/Solution.pdb its name: %s; the earlier results "
                          "were kept\n" % os.strerror(errno.EIO)))
        self.assertEqual(snapshot_entries(cwd), before)

    def test_stopped_run_removes_what_it_made_and_is_still_empty(self):
        for other in (None, "fresh/notes.txt", "fresh/deeper/notes.txt"):
            with self.subTest(other=other):
                cwd, _ = self.prepared()
                proc = subprocess.Popen(self.command("fresh/deeper", dangle="20"), cwd=cwd,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL,
                                        preexec_fn=lambda: signal.signal(signal.SIGTERM, signal.SIG_DFL))
                temporary = os.path.join(cwd, "fresh", "deeper", "edm.map.incomplete-%d" % proc.pid)
                self.assertTrue(e2e.wait_for(temporary, proc))
                if other:
                    with open(os.path.join(cwd, other), "w") as f:
                        f.write("another program's\n")
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=60), -signal.SIGTERM)
                left = {os.path.relpath(os.path.join(d, n), cwd) for d, names, files in os.walk(cwd)
                        for n in names + files}
                expected = {None: set(), "fresh/notes.txt": {"fresh", "fresh/notes.txt"},
                            "fresh/deeper/notes.txt": {"fresh", "fresh/deeper", "fresh/deeper/notes.txt"}}
                self.assertEqual(left, expected[other])

    def test_complete_run_keeps_what_it_made(self):
        cwd, _ = self.prepared()
        proc = subprocess.run(self.command("fresh/deeper"), cwd=cwd, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(os.listdir(os.path.join(cwd, "fresh")), ["deeper"])
        self.assertEqual(sorted(os.listdir(os.path.join(cwd, "fresh", "deeper"))),
                         ["Rigid_solution.pdb", "Solution.pdb", "edm.map", "log.txt", "original.pdb"])


def log_blocks_of(path):
    """The number of runs that the run log at path records."""
    with open(path, "rb") as f:
        return log_blocks({os.path.join("out", "log.txt"): f.read()})


# Another user than the one running: nobody, or a user without a name when
# nobody runs the tests.
OTHER_USER = 65534 if os.geteuid() != 65534 else 65533


def user_words(uid):
    """A user as the program's messages name it: "nobody (uid 65534)"."""
    try:
        return "%s (uid %d)" % (pwd.getpwuid(uid).pw_name, uid)
    except KeyError:
        return "uid %d" % uid


def plant_link(target, path, owner):
    """A symbolic link of another user; PermissionError when the user
    running may not make one."""
    os.symlink(target, path)
    os.lchown(path, owner, -1)


def plant_fifo(path):
    os.mkfifo(path)


def plant_socket(path):
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(path)


class RunEndsTest(AdkOverEarlierResults):
    """How a run of the adk example ends when its output directory holds what
    it did not expect, when a signal stops it, and when its results cannot
    take their names: every run ends in bounded time, writes through no
    planted link, and leaves either the earlier results or its own, whole,
    with no temporary file and no lock."""

    EARLIER_MODELS = "3"

    def setup(self, earlier=True):
        cwd = self.workdir()
        if earlier:
            shutil.copytree(self.earlier, cwd, dirs_exist_ok=True)
        else:
            os.mkdir(os.path.join(cwd, "out"))
        return Setup(cwd, self.pdb, self.density)

    def command(self, setup, dangle="60", pdb=None):
        return [e2e.ARGS.varnelo, "--ipdb", pdb or setup.pdb, "--iedm", setup.density, "--odir", "out",
                "--nthread", "2", "--dangle", dangle, "--nsolutions", "4"]

    def run_quickly(self, setup, env=None, timeout=60, pdb=None):
        proc = subprocess.run(self.command(setup, pdb=pdb), cwd=setup.cwd, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=timeout, env=env)
        proc.stderr = e2e.without_thread_warning(proc.stderr)
        return proc

    def assertNoLeftovers(self, cwd, described=""):
        for directory, _, names in os.walk(cwd):
            for name in names + [os.path.basename(directory)]:
                self.assertNotRegex(name, r"\.(incomplete|kept)-[0-9]+$|^\.varnelo\.lock$",
                                    "%s in %s\n%s" % (name, directory, described))

    def assertRefusedAtOnce(self, setup, message):
        """The run is refused before the banner with message alone, and
        leaves every entry of its working directory as it was, adding none."""
        before = snapshot_entries(setup.cwd)
        proc = self.run_quickly(setup, timeout=30)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (1, "", message + "\n"))
        self.assertEqual(snapshot_entries(setup.cwd), before)

    def test_planted_lock_is_refused_and_left_alone(self):
        rows = [
            # what is planted, how, what the message calls it
            ("link to a file", lambda lock: os.symlink("../victim.txt", lock), "a symbolic link"),
            ("link to nothing", lambda lock: os.symlink("../created.txt", lock), "a symbolic link"),
            ("hard link", lambda lock: os.link(os.path.join(os.path.dirname(lock), "..", "victim.txt"), lock),
             "a regular file with 2 links"),
            ("FIFO", plant_fifo, "a FIFO"),
            ("directory", os.mkdir, "a directory"),
        ]
        for name, plant, kind in rows:
            with self.subTest(name):
                s = self.setup()
                with open(os.path.join(s.cwd, "victim.txt"), "w") as f:
                    f.write("precious\n")
                lock = os.path.join(s.cwd, "out", LOCK)
                plant(lock)
                self.assertRefusedAtOnce(s, "Error: out/.varnelo.lock is %s, not the lock file of a run: remove it "
                                            "and start the run again" % kind)
                self.assertFalse(os.path.exists(os.path.join(s.cwd, "created.txt")))

    def test_links_under_result_names_are_replaced(self):
        s = self.setup()
        victims = {"out/Solution.pdb": "../victim.txt", "out/edm.map": "../created.txt",
                   "density.map": "victim.txt"}
        with open(os.path.join(s.cwd, "victim.txt"), "w") as f:
            f.write("precious\n")
        for name, target in victims.items():
            os.remove(os.path.join(s.cwd, name))
            os.symlink(target, os.path.join(s.cwd, name))
        proc = self.run_quickly(s)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(s.cwd, "victim.txt")) as f:
            self.assertEqual(f.read(), "precious\n")
        self.assertFalse(os.path.exists(os.path.join(s.cwd, "created.txt")))
        for name in victims:
            self.assertFalse(os.path.islink(os.path.join(s.cwd, name)), name)
        self.assertEqual(os.path.getsize(os.path.join(s.cwd, "density.map")), 1049600)
        self.assertNoLeftovers(s.cwd)

    def test_special_files_under_result_names_are_refused_at_once(self):
        rows = [
            ("out/edm.map", plant_fifo, "Error: the result file out/edm.map is a FIFO: remove it or choose another "
             "--odir"),
            ("out/Solution.pdb", plant_fifo, "Error: the result file out/Solution.pdb is a FIFO: remove it or choose "
             "another --odir"),
            ("out/Solution.pdb", os.mkdir, "Error: the result file out/Solution.pdb is a directory: remove it or "
             "choose another --odir"),
            ("out/original.pdb", plant_socket, "Error: the result file out/original.pdb is a socket: remove it or "
             "choose another --odir"),
            ("density.map", plant_fifo, "Error: the result file density.map is a FIFO: remove it or choose another "
             "working directory"),
            ("out/log.txt", os.mkdir, "Error: the run log out/log.txt is a directory: remove it or choose another "
             "--odir"),
            ("out/log.txt", plant_fifo, "Error: the run log out/log.txt is a FIFO: remove it or choose another "
             "--odir"),
        ]
        for name, plant, message in rows:
            with self.subTest(name + " " + message):
                s = self.setup()
                path = os.path.join(s.cwd, name)
                os.remove(path)
                plant(path)
                self.assertRefusedAtOnce(s, message)

    def test_run_log_that_cannot_take_the_block(self):
        # A log longer than the file-size limit takes no block, while every
        # result fits under the limit.
        s = self.setup()
        log = os.path.join(s.cwd, "out", "log.txt")
        with open(log, "ab") as f:
            f.write(b"#" * 3_000_000)
        s.limit = 2_000_000
        before = snapshot(s.cwd)
        proc = run(s, ["--nsolutions", "4"])  # at --dangle 60
        self.assertEqual((proc.returncode, proc.stderr),
                         (1, "Error: could not append the run's settings to out/log.txt: %s (the results of the run "
                          "are saved)\n" % FILE_TOO_LARGE))
        after = snapshot(s.cwd)
        self.assertEqual(changed(before, after), [os.path.join("out", name) for name in SOLUTION_FILES])
        self.assertNoLeftovers(s.cwd)

    def test_run_log_through_a_link(self):
        # The user's own link to a central log takes the block.
        s = self.setup()
        log, central = os.path.join(s.cwd, "out", "log.txt"), os.path.join(s.cwd, "central.log")
        os.rename(log, central)
        os.symlink("../central.log", log)
        proc = self.run_quickly(s)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(os.readlink(log), "../central.log")
        with open(central, "rb") as f:
            self.assertEqual(log_blocks({os.path.join("out", "log.txt"): f.read()}), 2)

        # So do a chain of own links, and an own link to nothing yet, which
        # makes the file it points to.
        rows = [
            # links (name, target), the file that takes the block, blocks before
            ([("out/log.txt", "../sh/central.log"), ("sh/central.log", "../central.log")], "central.log", 1),
            ([("out/log.txt", "../logs/new.log")], "logs/new.log", 0),
        ]
        for links, file, earlier in rows:
            with self.subTest(file=file, links=links):
                s = self.setup()
                for directory in ("sh", "logs"):
                    os.mkdir(os.path.join(s.cwd, directory))
                os.rename(os.path.join(s.cwd, "out", "log.txt"), os.path.join(s.cwd, "central.log"))
                for name, target in links:
                    os.symlink(target, os.path.join(s.cwd, name))
                proc = self.run_quickly(s)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(log_blocks_of(os.path.join(s.cwd, file)), earlier + 1)
                for name, target in links:
                    self.assertEqual(os.readlink(os.path.join(s.cwd, name)), target)

        # One that another user put there is refused before the search, and
        # what it points to is left alone.
        s = self.setup()
        victim = os.path.join(s.cwd, "victim.txt")
        with open(victim, "w") as f:
            f.write("precious\n")
        os.remove(log := os.path.join(s.cwd, "out", "log.txt"))
        other = OTHER_USER
        try:
            plant_link("../victim.txt", log, other)
        except PermissionError:
            self.skipTest("only a privileged user can give a link to another user here")
        owner = user_words(other)
        self.assertRefusedAtOnce(s, "Error: the run log out/log.txt is a symbolic link owned by %s, not by the "
                                    "user running the program: remove it or choose another --odir" % owner)

        # So is one further on the way, after the user's own link or among
        # the directories its target goes through, naming it.
        rows = [
            # target of the own out/log.txt, the other user's link named
            ("../sh/central.log", "sh/central.log"),
            ("../sh/d/victim.txt", "sh/d"),
        ]
        for target, link in rows:
            with self.subTest(target=target):
                s = self.setup()
                with open(os.path.join(s.cwd, "victim.txt"), "w") as f:
                    f.write("precious\n")
                os.mkdir(os.path.join(s.cwd, "sh"))
                plant_link("../victim.txt", os.path.join(s.cwd, "sh", "central.log"), other)
                plant_link("..", os.path.join(s.cwd, "sh", "d"), other)
                os.remove(log := os.path.join(s.cwd, "out", "log.txt"))
                os.symlink(target, log)
                self.assertRefusedAtOnce(s, "Error: the run log out/log.txt is reached through %s, a symbolic link "
                                            "owned by %s, not by the user running the program: remove it or choose "
                                            "another --odir" % (link, owner))

        # A log.txt that a colleague made in a shared output directory takes
        # the block and stays theirs.
        s = self.setup()
        os.chown(log := os.path.join(s.cwd, "out", "log.txt"), other, -1)
        proc = self.run_quickly(s)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(log_blocks_of(log), 2)
        self.assertEqual(os.stat(log).st_uid, other)

    def test_run_log_swapped_at_its_open(self):
        """Another user renames their link over a name on the way to the run
        log at the very moment the run opens it (a preloaded library does it
        then): no link of theirs is followed, and what is written is the
        file that the links looked at lead to."""
        other = OTHER_USER
        rows = [
            # own links (name, target), the file whose opening the other
            # user's link (target, the name it is renamed over) waits for,
            # status, standard error (the file takes the block at status 0)
            ([], "out/log.txt", ("../victim.txt", "out/log.txt"), 1,
             "Error: could not append the run's settings to out/log.txt: it is a symbolic link owned by %s, not by "
             "the user running the program (the results of the run are saved)\n" % user_words(other)),
            ([("sh/d", "../real"), ("out/log.txt", "../sh/d/log.txt")], "real/log.txt", ("../vdir", "sh/d"), 0, ""),
        ]
        victims = ("victim.txt", os.path.join("vdir", "log.txt"))
        for links, file, (target, swapped), status, errors in rows:
            with self.subTest(swapped=swapped):
                s = self.setup()
                for directory in ("sh", "real", "vdir"):
                    os.mkdir(os.path.join(s.cwd, directory))
                for victim in victims:
                    with open(os.path.join(s.cwd, victim), "w") as f:
                        f.write("precious\n")
                    os.chmod(os.path.join(s.cwd, victim), 0o600)
                if links:
                    os.rename(os.path.join(s.cwd, "out", "log.txt"), os.path.join(s.cwd, file))
                for name, link_target in links:
                    os.symlink(link_target, os.path.join(s.cwd, name))
                try:
                    plant_link(target, os.path.join(s.cwd, swapped + ".planted"), other)
                except PermissionError:
                    self.skipTest("only a privileged user can give a link to another user here")
                env = dict(os.environ, LD_PRELOAD=SWAP_AT_OPEN, VARNELO_TEST_SWAP_AT=os.path.join(s.cwd, file),
                           VARNELO_TEST_SWAP_FROM=os.path.join(s.cwd, swapped + ".planted"),
                           VARNELO_TEST_SWAP_TO=os.path.join(s.cwd, swapped))
                earlier = log_blocks_of(os.path.join(s.cwd, file))
                proc = self.run_quickly(s, env=env)
                self.assertEqual((proc.returncode, proc.stderr), (status, errors))
                self.assertEqual(os.readlink(os.path.join(s.cwd, swapped)), target, "the swap did not happen")
                after = snapshot(s.cwd)
                for victim in victims:
                    self.assertEqual(after[victim], b"precious\n")
                if status == 0:
                    self.assertEqual(log_blocks_of(os.path.join(s.cwd, file)), earlier + 1)
                self.assertNoLeftovers(s.cwd)

    def test_commit_is_all_or_nothing(self):
        env = dict(os.environ, LD_PRELOAD=RENAME_FAULTS)
        rows = [
            # earlier results, the name whose rename fails
            (True, "out/original.pdb"),
            (True, "density.map"),
            (False, "out/Solution.pdb"),
        ]
        for earlier, failing in rows:
            with self.subTest(earlier=earlier, failing=failing):
                s = self.setup(earlier)
                before = snapshot(s.cwd)
                env["VARNELO_TEST_FAILING_RENAME"] = failing
                proc = self.run_quickly(s, env=env)
                self.assertEqual((proc.returncode, proc.stderr),
                                 (1, "Error: could not give %s its name: %s; the earlier results were kept\n"
                                  % (failing, os.strerror(errno.EIO))))
                self.assertEqual(changed(before, snapshot(s.cwd)), [])
                self.assertNoLeftovers(s.cwd)

    def test_commit_over_an_immutable_result(self):
        s = self.setup()
        solution = os.path.join(s.cwd, "out", "Solution.pdb")
        if subprocess.run(["chattr", "+i", solution], capture_output=True).returncode != 0:
            self.skipTest("chattr +i is not allowed here (it needs CAP_LINUX_IMMUTABLE and ext2/3/4 or the like)")
        try:
            before = snapshot(s.cwd)
            other = os.path.join(e2e.ARGS.data, "structures", "4akeA_alg_fixed.pdb")
            proc = self.run_quickly(s, pdb=other)
            self.assertEqual((proc.returncode, proc.stderr),
                             (1, "Error: could not give out/Solution.pdb its name: %s; the earlier results were "
                              "kept\n" % os.strerror(errno.EPERM)))
            self.assertEqual(changed(before, snapshot(s.cwd)), [])
            self.assertNoLeftovers(s.cwd)
        finally:
            subprocess.run(["chattr", "-i", solution])

    def test_every_stopping_signal_cleans_up(self):
        def by_kill(signal_number):
            def send(proc, cwd):
                e2e.wait_for(os.path.join(cwd, "out", "edm.map.incomplete-%d" % proc.pid), proc)
                proc.send_signal(signal_number)
            return send

        def closed_pipe(proc, cwd):
            proc.stdout.read(100)
            proc.stdout.close()

        rows = [(sig, by_kill(sig), None) for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                                                      signal.SIGVTALRM, signal.SIGPROF, signal.SIGINT)]
        rows += [(signal.SIGPIPE, closed_pipe, None),
                 (signal.SIGXCPU, None, lambda: resource.setrlimit(resource.RLIMIT_CPU, (1, 30)))]
        for signal_number, send, limit in rows:
            with self.subTest(signal.Signals(signal_number).name):
                s = self.setup()
                before = snapshot(s.cwd)

                def prepare():
                    # The run inherits the default actions, whatever this
                    # script's are.
                    signal.signal(signal_number, signal.SIG_DFL)
                    if limit:
                        limit()
                proc = subprocess.Popen(self.command(s, dangle="20"), cwd=s.cwd,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        preexec_fn=prepare)
                if send:
                    send(proc, s.cwd)
                if not proc.stdout.closed:
                    proc.stdout.read()
                proc.wait(timeout=120)
                self.assertEqual(proc.returncode, -signal_number)
                after = snapshot(s.cwd)
                self.assertNoLeftovers(s.cwd)
                # The earlier set with its log, or the new one whole with its
                # block in the log.
                self.assertIn(changed(before, after), ([], NEW_SET))

    def test_signal_during_the_commit_waits_for_the_run_log(self):
        # Every rename of the commit takes a fifth of a second; each signal is
        # sent once the commit has kept the first earlier result aside.
        env = dict(os.environ, LD_PRELOAD=RENAME_FAULTS, VARNELO_TEST_SLOW_RENAME="0.2")
        for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGUSR1):
            with self.subTest(signal.Signals(signal_number).name):
                s = self.setup()
                before = snapshot(s.cwd)
                proc = subprocess.Popen(self.command(s), cwd=s.cwd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                        preexec_fn=lambda: signal.signal(signal_number, signal.SIG_DFL))
                kept = re.compile(r"\.kept-%d$" % proc.pid)
                e2e.wait_until(lambda: any(kept.search(name) for name in os.listdir(os.path.join(s.cwd, "out"))),
                               proc)
                proc.send_signal(signal_number)
                _, errors = proc.communicate(timeout=60)
                self.assertEqual((proc.returncode, e2e.without_thread_warning(errors)), (-signal_number, ""))
                after = snapshot(s.cwd)
                self.assertEqual(changed(before, after), NEW_SET)
                self.assertEqual(log_blocks(after), log_blocks(before) + 1)
                self.assertNoLeftovers(s.cwd)

    def test_ignored_signal_keeps_its_meaning(self):
        s = self.setup()
        proc = subprocess.Popen(self.command(s, dangle="20"), cwd=s.cwd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, preexec_fn=lambda: signal.signal(signal.SIGUSR1, signal.SIG_IGN))
        e2e.wait_for(os.path.join(s.cwd, "out", "edm.map.incomplete-%d" % proc.pid), proc)
        proc.send_signal(signal.SIGUSR1)
        _, errors = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, errors)
        self.assertNoLeftovers(s.cwd)


def snapshot_entries(root):
    """{relative path: (kind, link target or bytes)} of every entry under
    root, special files included."""
    entries = {}
    for directory, names, files in os.walk(root):
        for name in names + files:
            path = os.path.join(directory, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                content = os.readlink(path)
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            else:
                content = None
            entries[os.path.relpath(path, root)] = (stat.S_IFMT(info.st_mode), info.st_ino, content)
    return entries


RENAME_FAULTS = None
SWAP_AT_OPEN = None

if __name__ == "__main__":
    import argparse
    import sys
    options = argparse.ArgumentParser(add_help=False)
    options.add_argument("--rename-faults", required=True)
    options.add_argument("--swap-at-open", required=True)
    known, sys.argv[1:] = options.parse_known_args()
    RENAME_FAULTS, SWAP_AT_OPEN = known.rename_faults, known.swap_at_open
    e2e.main(__doc__)
