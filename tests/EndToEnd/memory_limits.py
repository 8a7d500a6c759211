#!/usr/bin/env python3
"""End-to-end rows of runs under a limit on the process's memory, as batch
systems and containers set them (ulimit -v on address space, ulimit -d on
data).

Every row fits adenylate kinase into its map (tests/data) under one limit
and asserts that the run ends in bounded time either complete or refused
with status 1, a message that names memory and no result file; so do runs
in which OpenBLAS started threads of its own (an empty environment), and
runs without /proc, where it can be hidden from the program.  Under such a limit the BLAS library once waited for ever
for buffers it could not get, and a failed allocation ended in a bare
std::bad_alloc or a signal.  Runs that fit must complete, and so must a run
refused with the advice of fewer threads when it is run again with them
under the same limit.  A refusal's parts must add up to the need it states,
and the run changed as it advises must complete under the same limit; a
limit on data is judged by what it counts; and where OpenBLAS's own threads
run, a limit that they leave no room under is refused naming them, however
early it would be met.

Usage: memory_limits.py --varnelo BIN --rotations TOOL --data DIR [unittest arguments]
"""

import os
import re
import resource
import subprocess
import time

import e2e

MIB = 1024 * 1024
# (limit, MiB, threads, outcome): from a limit under which the map can just
# be read to one under which the run fits, around the runs of the report
# that hung (100, 300 and 400 MiB on 2 threads, 350 MiB on 4).  The outcome
# is 0 for a run that must complete, 1 for one that must be refused, None
# for either, or a thread count that the refusal must advise, with which
# the run must then complete under the same limit: one thread fits in
# 300 MiB only if the BLAS library started no threads of its own, which
# would reserve 136 MiB each.
ROWS = [("AS", 100, 2, 1), ("AS", 200, 2, 1), ("AS", 300, 2, "1"), ("AS", 350, 4, 1), ("AS", 400, 2, None),
        ("AS", 1024, 2, 0), ("DATA", 300, 2, 1)]
# Runs refused with parts that must add up to the need stated and advice
# that, followed, must complete under the same limit: (limit, MiB, options).
# On 8 threads their reserves exceed the limit, not the large network of a
# 20 A cutoff; one thread with the 1000 solutions of the default needs fewer
# of them, under a limit on address space and under one on data.
ADVISED = [("AS", 700, ["--nthread", "8", "--nmodes", "10", "--cutoff", "20"]),
           ("AS", 256, ["--nthread", "1"]),
           ("DATA", 180, ["--nthread", "1"])]
# Runs under a limit on data that they fit by what it counts, the private
# writable mappings (at most some 150 and 260 MiB), and that were refused
# below 226 and 325 MiB when they were judged by their address space.
DATA_FITS = [("DATA", 200, ["--nthread", "1", "--nsolutions", "5"]),
             ("DATA", 290, ["--nthread", "1", "--nsolutions", "5", "--nmodes", "10"])]
# A run of this case takes a few seconds; a hung one is stopped here.
TIMEOUT = 120
# The changes that a refusal advises: "; it would fit with --nthread 2 and
# --nsolutions 20", or before the map is read "; set OPENBLAS_NUM_THREADS=1
# in its environment or choose a higher memory limit (...)".
ADVICE = re.compile(r"; (?:it would fit with|set) (.*?)(?: or choose .*)?$")
# A byte count of a message, "1.5 GiB", "136 MiB".
BYTES = re.compile(r"(\d+(?:\.(\d+))?) (bytes|KiB|MiB|GiB|TiB)\b")
UNITS = ["bytes", "KiB", "MiB", "GiB", "TiB"]
# What a message about memory says.
MEMORY = re.compile(r"memory|address space")
# Runs a command with /proc hidden from it, as some containers run programs:
# the program cannot read its own mappings there.
HIDDEN_PROC = ["unshare", "-m", "sh", "-c", 'mount -t tmpfs none /proc && exec "$0" "$@"']


class LimitedRun:
    """One run of the binary under a limit, in a fresh working directory,
    behind the words of wrapper if given."""

    def __init__(self, testcase, kind, mib, threads, wrapper=(), env=None, options=None, cpus=None):
        self.cwd = testcase.workdir()
        self.kind, self.mib, self.env = kind, mib, env
        self.options = list(options) if options is not None else ["--nthread", str(threads)]
        limit = getattr(resource, "RLIMIT_" + kind)
        pdb = os.path.join(e2e.ARGS.data, "structures", "pdb1ake.pdb")
        density = os.path.join(e2e.ARGS.data, "maps", "1ake.mrc")
        words = list(wrapper) + [e2e.ARGS.varnelo, "--ipdb", pdb, "--iedm", density, "--dangle", "30",
                                 "--odir", "out"] + self.options

        def limited():
            if cpus:
                os.sched_setaffinity(0, cpus)
            resource.setrlimit(limit, (mib * MIB, mib * MIB))

        start = time.monotonic()
        try:
            proc = subprocess.run(words, cwd=self.cwd, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL, timeout=TIMEOUT, env=env, preexec_fn=limited)
            self.status, self.stdout, self.stderr = proc.returncode, proc.stdout, proc.stderr
        except subprocess.TimeoutExpired as e:
            self.status, self.stdout, self.stderr = None, e.stdout or "", e.stderr or ""
        self.seconds = time.monotonic() - start

    def path(self, *names):
        return os.path.join(self.cwd, *names)

    def describe(self):
        return "status %s after %.1f s\n--- stdout (end)\n%s\n--- stderr\n%s" % (
            self.status, self.seconds, str(self.stdout)[-2000:], self.stderr)

    def advised(self, testcase, cpus=None):
        """The same run changed as its refusal advises, under the same limit."""
        found = ADVICE.search(e2e.without_thread_warning(self.stderr).strip())
        testcase.assertIsNotNone(found, self.describe())
        options, env = list(self.options), self.env
        for change in re.split(r", and |, | and ", found.group(1)):
            if change.startswith("OPENBLAS_NUM_THREADS=1"):
                env = dict(os.environ if env is None else env, OPENBLAS_NUM_THREADS="1")
                continue
            # "--nthread 2", "a rigid fit (--nmodes 0)", "--nopadding".
            words = re.search(r"(--\w+)(?: ([\d.]+))?\)?$", change)
            testcase.assertIsNotNone(words, change)
            name, value = words.groups()
            if name in options:
                at = options.index(name)
                options[at:at + (2 if value else 1)] = []
            options += [name] + ([value] if value else [])
        return LimitedRun(testcase, self.kind, self.mib, None, env=env, options=options, cpus=cpus)


def bytes_of(match):
    """The bytes of a count as a message states it, and half of its last
    digit."""
    unit = 1024.0 ** UNITS.index(match.group(3))
    last = 10.0 ** -len(match.group(2)) if match.group(2) else 1.0
    return float(match.group(1)) * unit, 0.5 * last * unit


def stated_parts(errors):
    """The need that a refusal states and the parts that it names, as
    (bytes, rounding) pairs: "Error: this run would need about 1.5 GiB of
    ..., more than the 700 MiB of ... (...): 12.5 MiB for ..., ...; advice"."""
    need_words, _, rest = errors.partition(" of ")
    parts_words = rest.partition(": ")[2].split("; ")[0]
    return bytes_of(BYTES.search(need_words)), [bytes_of(m) for m in BYTES.finditer(parts_words)]


class MemoryLimitTest(e2e.EndToEndCase):
    def test_rows(self):
        for kind, mib, threads, outcome in ROWS:
            with self.subTest(limit=kind, mib=mib, threads=threads):
                run = LimitedRun(self, kind, mib, threads)
                status = self.check_ended(run)
                if isinstance(outcome, int):
                    self.assertEqual(status, outcome, run.describe())
                if isinstance(outcome, str):
                    self.assertIn("it would fit with --nthread %s" % outcome, run.stderr)
                    self.assertEqual(self.check_ended(LimitedRun(self, kind, mib, int(outcome))), 0)

    def test_rows_whatever_the_blas_threads(self):
        # OpenBLAS starts a thread per processor as it is loaded unless told
        # otherwise through the environment, which an empty one cannot do:
        # its threads then take their buffers at once.  Such a run must
        # still end by itself, complete or refused, and so must one without
        # /proc, as in some containers.
        for kind, mib, threads in (("AS", 400, 2), ("AS", 2048, 1), ("DATA", 400, 2)):
            with self.subTest("empty environment", limit=kind, mib=mib, threads=threads):
                self.check_ended(LimitedRun(self, kind, mib, threads, env={}))
        if subprocess.run(HIDDEN_PROC + ["true"], capture_output=True).returncode != 0:
            self.skipTest("/proc cannot be hidden here (unshare -m and mount need privileges)")
        for mib in (400, 2048):
            with self.subTest("without /proc", mib=mib):
                self.check_ended(LimitedRun(self, "AS", mib, 2, HIDDEN_PROC))

    def test_refusals_add_up_and_their_advice_fits(self):
        for kind, mib, options in ADVISED:
            with self.subTest(limit=kind, mib=mib, options=options):
                run = LimitedRun(self, kind, mib, None, options=options)
                self.assertEqual(self.check_ended(run), 1, run.describe())
                self.check_parts_add_up(run)
                self.assertIn("; it would fit with ", run.stderr)
                followed = run.advised(self)
                self.assertEqual(self.check_ended(followed), 0, followed.describe())

    def test_data_limit_is_judged_by_what_it_counts(self):
        for kind, mib, options in DATA_FITS:
            with self.subTest(limit=kind, mib=mib, options=options):
                run = LimitedRun(self, kind, mib, None, options=options)
                self.assertEqual(self.check_ended(run), 0, run.describe())

    def test_blas_pool_is_named_however_early_its_limit_is_met(self):
        # With an empty environment OpenBLAS starts a thread per processor
        # but one, each taking a stack and a 128 MiB buffer when it will:
        # under a limit that they and the program leave no room under, the
        # reading of the map met it first in some runs, which then said only
        # that there was not enough memory for the map.  On 4 processors
        # under 400 MiB, on fewer under what their threads reserve.  Wherever
        # the limit is met, the refusal names it and them.
        cpus = sorted(os.sched_getaffinity(0))[:4]
        if len(cpus) < 2:
            self.skipTest("OpenBLAS starts no threads of its own on one processor")
        mib = 400 if len(cpus) == 4 else 48 + 136 * (len(cpus) - 1)
        options = ["--nthread", "2", "--nmodes", "10"]
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                run = LimitedRun(self, "AS", mib, None, env={}, options=options, cpus=cpus)
                self.assertEqual(self.check_ended(run), 1, run.describe())
                self.assertIn("(ulimit -v, on address space)", run.stderr)
                self.assertIn("OPENBLAS_NUM_THREADS=1", run.stderr)
                self.assertNotIn("not enough memory for a map", run.stderr)
                self.check_parts_add_up(run)
        # Just above what they, the program and the map's values need, the
        # limit is met as the window of the scan is searched, before the
        # run is judged: the threads of the search cannot get their stacks.
        need = stated_parts(e2e.without_thread_warning(run.stderr).strip())[0][0] / MIB
        for more in range(2, 40, 6):
            with self.subTest(mib=int(need) + more):
                met = LimitedRun(self, "AS", int(need) + more, None, env={}, options=options, cpus=cpus)
                self.assertEqual(self.check_ended(met), 1, met.describe())
                self.assertIn("(ulimit -v, on address space)", met.stderr)
                self.assertIn("OPENBLAS_NUM_THREADS=1", met.stderr)
        # The pool kept from starting, the run completes, or is refused
        # without it, and where it is advised a change, completes with it.
        followed = run.advised(self, cpus=cpus)
        if self.check_ended(followed) == 1:
            self.assertNotIn("OPENBLAS_NUM_THREADS", followed.stderr)
            if "; it would fit with " in followed.stderr:
                followed = followed.advised(self, cpus=cpus)
                self.assertEqual(self.check_ended(followed), 0, followed.describe())

    def check_parts_add_up(self, run):
        """The parts that the refusal names add up to the need it states,
        as far as their rounding shows."""
        need, parts = stated_parts(e2e.without_thread_warning(run.stderr).strip())
        self.assertGreaterEqual(len(parts), 3, run.describe())
        rounding = need[1] + sum(r for _, r in parts)
        self.assertAlmostEqual(sum(b for b, _ in parts), need[0], delta=rounding, msg=run.describe())

    def check_ended(self, run):
        """The run ended by itself, complete or refused with a message about
        memory and no result file; its status."""
        self.assertIn(run.status, (0, 1), run.describe())
        if run.status == 0:
            for name in ("Rigid_solution.pdb", "Solution.pdb", "log.txt"):
                self.assertTrue(os.path.exists(run.path("out", name)), name + "\n" + run.describe())
            return 0
        # On fewer processors than threads the warning about them comes first.
        errors = e2e.without_thread_warning(run.stderr)
        self.assertTrue(errors.startswith("Error: "), run.describe())
        self.assertRegex(errors, MEMORY)
        self.assertNotIn("std::bad_alloc", run.stderr)
        out = run.path("out")
        self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [], run.describe())
        return 1


if __name__ == "__main__":
    e2e.main(__doc__)
