#!/usr/bin/env python3
"""End-to-end tests of how the real binary starts.

- A run is one process under the binary's own name, as batch systems, ps,
  pgrep and killall know it, and the BLAS library starts no threads of its
  own in it, whatever the environment holds (but for an empty one, or one of
  nothing but libraries' settings, where it cannot be helped and the run
  still completes).
- The program sees the environment that it was given, as the constructors
  of a tool that the user preloads changed it (EnvironmentTool.cpp), and
  such a tool sees its own variables as it loads.
- It runs under valgrind, which checks it, and through the dynamic loader.
- Started with standard input, output or error closed, it opens /dev/null
  in their place, so that neither the lock nor a result file takes
  descriptor 0, 1 or 2 and the console's lines; the lock then names its
  holder to a second run.

Every run fits adenylate kinase into its map (tests/data) quickly, or only
prints the version, in a working directory of its own.

Usage: process_start.py --varnelo BIN --rotations TOOL --data DIR --environment-tool LIB
       [unittest arguments]
"""

import datetime
import os
import re
import shutil
import struct
import subprocess

import e2e

# A few seconds of work, on one thread: long enough to look at the process.
QUICK = ["--dangle", "30", "--nthread", "1", "--nsolutions", "5"]
SOLUTION_FILES = ("Rigid_solution.pdb", "Solution.pdb")


def fit_words(cwd, more=QUICK):
    data = e2e.ARGS.data
    return [e2e.ARGS.varnelo, "--ipdb", os.path.join(data, "structures", "pdb1ake.pdb"),
            "--iedm", os.path.join(data, "maps", "1ake.mrc"), "--odir", "out"] + more


def descriptors(pid):
    """{descriptor: what it is open on} of a running process."""
    found = {}
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            found[int(name)] = os.readlink("/proc/%d/fd/%s" % (pid, name))
        except OSError:
            pass
    return found


def program_interpreter(path):
    """The dynamic loader that an ELF executable names (PT_INTERP)."""
    with open(path, "rb") as f:
        elf = f.read()
    assert elf[:4] == b"\x7fELF" and elf[4] == 2, "a 64-bit ELF file"
    order = "<" if elf[5] == 1 else ">"
    phoff, = struct.unpack_from(order + "Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from(order + "HH", elf, 0x36)
    for k in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from(order + "IIQQQQ", elf, phoff + k * phentsize)
        if kind == 3:
            return elf[offset:offset + size].rstrip(b"\0").decode()
    raise AssertionError("the executable names no dynamic loader")


def tool_reports(base):
    """What EnvironmentTool.cpp wrote: the threads that OpenBLAS chose and the
    entries that its constructor saw, and the entries that the program ran
    with; None for a file that it did not write."""
    def entries(lines):
        return [tuple(line.split("=", 1)) for line in lines]

    found = []
    for suffix in ("-constructor", "-exit"):
        try:
            with open(base + suffix) as f:
                found.append(f.read().splitlines())
        except FileNotFoundError:
            found.append(None)
    constructor, at_exit = found
    return (int(constructor[0]) if constructor else None, entries(constructor[1:]) if constructor else None,
            entries(at_exit) if at_exit is not None else None)


# What a tool that the user preloads does as it loads.
TOOL_ROWS = [
    # (case, the user's variables, what the tool sets, what it removes,
    #  through the loader (--preload) rather than LD_PRELOAD)
    ("removes OPENBLAS_NUM_THREADS", {"A": "1", "B": "2"}, None, "OPENBLAS_NUM_THREADS", False),
    ("sets OPENBLAS_NUM_THREADS", {"TZ": "Asia/Tokyo"}, "OPENBLAS_NUM_THREADS=3", None, False),
    ("reads its own variable", {"TOOLCONF": "hello"}, None, None, False),
    ("sets LD_PRELOAD", {"A": "1"}, "LD_PRELOAD=", None, False),
    # A tool that keeps the processes it starts from loading it.
    ("removes LD_PRELOAD lent the shell's _", {"_": "/bin/varnelo", "A": "1"}, None, "LD_PRELOAD", False),
    ("sets GLIBC_TUNABLES", {"GLIBC_TUNABLES": "glibc.malloc.tcache_count=7", "A": "1"},
     "GLIBC_TUNABLES=glibc.malloc.tcache_count=6", None, False),
    ("the user's OPENBLAS_NUM_THREADS kept", {"OPENBLAS_NUM_THREADS": "4"}, None, None, False),
    ("the user's OPENBLAS_NUM_THREADS removed", {"OPENBLAS_NUM_THREADS": "4"}, None, "OPENBLAS_NUM_THREADS", False),
    ("the user's OPENBLAS_NUM_THREADS replaced", {"OPENBLAS_NUM_THREADS": "4"}, "OPENBLAS_NUM_THREADS=3", None,
     False),
    # Without a setting of the loader, a user's variable is lent.
    ("sets the lent variable", {"A": "1"}, "A=5", None, True),
    ("removes OPENBLAS_NUM_THREADS lent a user's variable", {"A": "1"}, None, "OPENBLAS_NUM_THREADS", True),
    ("sets OPENBLAS_NUM_THREADS lent the shell's _", {"_": "/bin/varnelo", "A": "1"}, "OPENBLAS_NUM_THREADS=3", None,
     True),
]


class ProcessStartTest(e2e.EndToEndCase):
    def run_with_tool(self, cwd, words, variables, sets=None, unsets=None, through_loader=False, timeout=60):
        """Runs words with EnvironmentTool.cpp preloaded into an environment
        of variables; the environment given and the tool's reports."""
        environment = dict(variables, VARNELO_TEST_ENVIRONMENT=os.path.join(cwd, "environment"))
        if sets:
            environment["VARNELO_TEST_SET"] = sets
        if unsets:
            environment["VARNELO_TEST_UNSET"] = unsets
        if through_loader:
            words = [program_interpreter(e2e.ARGS.varnelo), "--preload", ENVIRONMENT_TOOL] + words
        else:
            environment["LD_PRELOAD"] = ENVIRONMENT_TOOL
        proc = subprocess.run(words, cwd=cwd, env=environment, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=timeout)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stderr)
        return environment, tool_reports(os.path.join(cwd, "environment"))

    def test_environment_given_back_exactly(self):
        for case, variables, sets, unsets, through_loader in TOOL_ROWS:
            with self.subTest(case):
                cwd = self.workdir()
                given, (blas_threads, constructor, at_exit) = self.run_with_tool(
                    cwd, [e2e.ARGS.varnelo, "--version"], variables, sets, unsets, through_loader)
                expected = dict(given)
                if sets:
                    name, value = sets.split("=", 1)
                    expected[name] = value
                expected.pop(unsets, None)
                described = "given %s\nconstructor saw %s\nprogram ran with %s" % (given, constructor, at_exit)
                self.assertIsNotNone(constructor, described)
                self.assertIsNotNone(at_exit, described)
                # Every variable once: getenv finds the value that the tool left.
                self.assertEqual(sorted(at_exit), sorted(expected.items()), described)
                # OpenBLAS, loaded before the tool, was kept to one thread,
                # and the tool saw the setting that did it ...
                self.assertIn(blas_threads, (0, 1), described)
                self.assertIn(("OPENBLAS_NUM_THREADS", "1"), constructor, described)
                # ... and its own variables: only the shell's "_" or one
                # that the loader has read was lent, when there was one.
                if not through_loader:
                    for name, value in given.items():
                        if name != "_" and not name.startswith(("LD_", "GLIBC_TUNABLES", "OPENBLAS_NUM_THREADS")):
                            self.assertIn((name, value), constructor, described)

    def test_log_in_the_time_zone_given(self):
        # A tool that removes OPENBLAS_NUM_THREADS takes no variable of the
        # user's with it: the run's log records its time in the zone given
        # (one without a file of the time zone database: 9 hours east).
        cwd = self.workdir()
        self.run_with_tool(cwd, fit_words(cwd), {"TZ": "JST-9"}, unsets="OPENBLAS_NUM_THREADS", timeout=120)
        with open(os.path.join(cwd, "out", "log.txt")) as f:
            stamp = re.search(r"^run of (.*)$", f.read(), re.M).group(1)
        recorded = datetime.datetime.strptime(stamp, "%a %b %d %H:%M:%S %Y")
        in_zone = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) + datetime.timedelta(hours=9)
        self.assertLess(abs((in_zone - recorded).total_seconds()), 600, stamp)

    def assertComplete(self, cwd, described, models=5):
        # Whole, and nothing but models: no console line went into them.
        for name in SOLUTION_FILES:
            with open(os.path.join(cwd, "out", name)) as f:
                found = e2e.read_models(f.name)
                text = f.read()
            self.assertEqual(len(found), models, name + "\n" + described)
            self.assertTrue(text.startswith("MODEL        1\n") and text.endswith("ENDMDL\nEND\n"),
                            name + "\n" + described)
        with open(os.path.join(cwd, "out", "log.txt")) as f:
            self.assertEqual(len(re.findall(r"^run of ", f.read(), re.M)), 1, described)
        self.assertFalse(os.path.exists(os.path.join(cwd, "out", ".varnelo.lock")), described)

    def test_one_process_under_its_own_name(self):
        # The environments: the tests' own without the shell's "_", one that
        # asks OpenBLAS for 4 threads, and three of a single entry.
        inherited = {k: v for k, v in os.environ.items() if k != "_"}
        rows = [("inherited", inherited), ("OPENBLAS_NUM_THREADS=4", dict(inherited, OPENBLAS_NUM_THREADS="4")),
                ("_ alone", {"_": e2e.ARGS.varnelo}), ("HOME alone", {"HOME": "/"}),
                ("a setting of the loader alone", {"LD_BIND_NOW": "1"}), ("empty", {})]
        for name, environment in rows:
            with self.subTest(name):
                cwd = self.workdir()
                proc = subprocess.Popen(fit_words(cwd), cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                # Looked at while the map is read: no worker has started yet.
                self.assertTrue(e2e.wait_for(os.path.join(cwd, "out", "edm.map.incomplete-%d" % proc.pid), proc))
                with open("/proc/%d/comm" % proc.pid) as f:
                    comm = f.read().strip()
                threads = len(os.listdir("/proc/%d/task" % proc.pid))
                _, errors = proc.communicate(timeout=120)
                described = "status %d\n--- stderr\n%s" % (proc.returncode, errors)
                self.assertEqual((proc.returncode, errors), (0, ""), described)
                self.assertEqual(comm, os.path.basename(e2e.ARGS.varnelo)[:15])
                # Only an empty environment has no entry to lend for the
                # setting that keeps OpenBLAS's pool from starting.
                if environment:
                    self.assertEqual(threads, 1)
                self.assertComplete(cwd, described)

    def test_under_valgrind(self):
        valgrind = shutil.which("valgrind")
        self.assertIsNotNone(valgrind, "valgrind is not installed (scripts/install-deps.sh installs it)")
        cwd = self.workdir()
        proc = subprocess.run([valgrind, "--error-exitcode=99"] + fit_words(cwd, ["--dangle", "90", "--nthread", "1",
                                                                                  "--nsolutions", "2"]),
                              cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=600)
        described = "status %d\n--- stderr\n%s" % (proc.returncode, proc.stderr[-3000:])
        self.assertEqual(proc.returncode, 0, described)
        self.assertRegex(proc.stderr, r"ERROR SUMMARY: 0 errors from 0 contexts", described)
        self.assertComplete(cwd, described, models=2)

    def test_through_the_dynamic_loader(self):
        cwd = self.workdir()
        loader = program_interpreter(e2e.ARGS.varnelo)
        proc = subprocess.run([loader] + fit_words(cwd), cwd=cwd, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        described = "status %d\n--- stderr\n%s" % (proc.returncode, proc.stderr)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), described)
        self.assertComplete(cwd, described)

    def test_closed_standard_descriptors(self):
        for closed in ((0,), (1,), (2,), (0, 1, 2)):
            with self.subTest(closed=closed):
                cwd = self.workdir()
                proc = subprocess.Popen(fit_words(cwd), cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        preexec_fn=lambda: [os.close(fd) for fd in closed])
                self.assertTrue(e2e.wait_for(os.path.join(cwd, "out", "edm.map.incomplete-%d" % proc.pid), proc))
                open_on = descriptors(proc.pid)
                lock = os.path.join(cwd, "out", ".varnelo.lock")
                # The lock names its holder to a second run.
                second = subprocess.run(fit_words(cwd), cwd=cwd, capture_output=True, text=True,
                                        stdin=subprocess.DEVNULL, timeout=60)
                status = proc.wait(timeout=120)
                described = "%s\nsecond run: %s" % (open_on, second.stderr)
                self.assertEqual(status, 0, described)
                for fd in closed:
                    self.assertEqual(open_on.get(fd), "/dev/null", described)
                self.assertIn(lock, open_on.values(), described)
                for fd, target in open_on.items():
                    if target.startswith(cwd):
                        self.assertGreater(fd, 2, described)
                self.assertEqual((second.returncode, second.stderr),
                                 (1, "Error: the output directory out is in use by another run (process %d): wait "
                                  "for it to end or choose another --odir\n" % proc.pid), described)
                self.assertComplete(cwd, described)


ENVIRONMENT_TOOL = None

if __name__ == "__main__":
    import argparse
    import sys
    options = argparse.ArgumentParser(add_help=False)
    options.add_argument("--environment-tool", required=True)
    known, sys.argv[1:] = options.parse_known_args()
    ENVIRONMENT_TOOL = known.environment_tool
    e2e.main(__doc__)
