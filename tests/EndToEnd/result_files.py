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
        # Refused before the banner, and before anything is written.
        self.assertEqual(proc.stdout, "")
        self.assertEqual(os.listdir(odir), [])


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

        # One that another user put there is refused before the search, and
        # what it points to is left alone.
        s = self.setup()
        victim = os.path.join(s.cwd, "victim.txt")
        with open(victim, "w") as f:
            f.write("precious\n")
        os.remove(log := os.path.join(s.cwd, "out", "log.txt"))
        os.symlink("../victim.txt", log)
        other = 65534 if os.geteuid() != 65534 else 65533
        try:
            os.lchown(log, other, -1)
        except PermissionError:
            self.skipTest("only a privileged user can give a link to another user here")
        try:
            owner = "%s (uid %d)" % (pwd.getpwuid(other).pw_name, other)
        except KeyError:
            owner = "uid %d" % other
        self.assertRefusedAtOnce(s, "Error: the run log out/log.txt is a symbolic link owned by %s, not by the "
                                    "user running the program: remove it or choose another --odir" % owner)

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

if __name__ == "__main__":
    import argparse
    import sys
    options = argparse.ArgumentParser(add_help=False)
    options.add_argument("--rename-faults", required=True)
    known, sys.argv[1:] = options.parse_known_args()
    RENAME_FAULTS = known.rename_faults
    e2e.main(__doc__)
