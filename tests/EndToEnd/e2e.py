#!/usr/bin/env python3
"""End-to-end tests of varnelo: the real binary on real and synthetic cases.

Every run of the binary happens in a temporary directory of its own (the
simulated density "density.map" goes into the working directory).  Maps are
written and read with mrcfile in the standard meaning of the format: voxel
(i, j, k) lies at origin + (i, j, k) * voxel size, the origin being the start
indices times the voxel size, or the MRC2014 ORIGIN words.

A placement found by the search turns the input structure by a rotation of
the program's own rotation set about the centre of the map's box and moves it
by whole voxels.  The cases below move structures that way, so the search can
find the truth again exactly and any convention that is off shows up as at
least one voxel of error.

Usage: e2e.py --varnelo BIN --rotations TOOL --data DIR [unittest arguments]
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import mrcfile
import numpy as np

ARGS = None


def rotation_set(step):
    """The search's rotations for a step: [(angles (alpha, beta, gamma), R)]."""
    out = subprocess.run([ARGS.rotations, str(step)], check=True, capture_output=True, text=True).stdout
    rotations = []
    for line in out.splitlines():
        values = [float(v) for v in line.split()]
        rotations.append((np.array(values[:3]), np.array(values[3:]).reshape(3, 3)))
    return rotations


def pick_rotation(step, index):
    """Rotation index of the set, which must differ from every other one of
    the set and from the identity, so the search has one answer."""
    rotations = rotation_set(step)
    angles, R = rotations[index]
    assert not np.allclose(R, np.eye(3)), "pick a rotation other than the identity"
    for j, (_, other) in enumerate(rotations):
        assert j == index or not np.allclose(other, R, atol=1e-9), "the rotation appears twice in the set"
    return angles, R


def read_atoms(path):
    """ATOM and HETATM lines of a PDB file (gzip allowed), and their coordinates."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        lines = [l.rstrip("\n") for l in f if l.startswith(("ATOM", "HETATM"))]
    return lines, coordinates(lines)


def coordinates(lines):
    return np.array([[float(l[30:38]), float(l[38:46]), float(l[46:54])] for l in lines])


def write_atoms(path, lines, xyz):
    with open(path, "w") as f:
        for line, p in zip(lines, xyz):
            f.write("%s%8.3f%8.3f%8.3f%s\n" % (line[:30], p[0], p[1], p[2], line[54:]))
        f.write("END\n")


def read_models(path):
    """The models of a solution file: [{"remarks": {6: text, ...}, "atoms": [lines]}]."""
    models = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("MODEL"):
                models.append({"remarks": {}, "atoms": []})
            elif line.startswith("REMARK"):
                models[-1]["remarks"][int(line[6:10])] = line[11:]
            elif line.startswith("ATOM"):
                models[-1]["atoms"].append(line)
    return models


def remark_values(model, number):
    return np.array([float(v) for v in model["remarks"][number].split(":", 1)[1].split()])


def timings(stdout):
    """The entries of the timings table: [(label, seconds)]."""
    table = stdout.split(" Timing : ", 1)[1].split("Total time", 1)[0]
    return [(m.group(1), float(m.group(2))) for m in re.finditer(r"^( .*?)\.+ : (\S+) s$", table, re.M)]


def rmsd(a, b):
    return float(np.sqrt(((a - b) ** 2).sum(axis=1).mean()))


class MapFrame:
    """Where the voxels of a map lie, in the standard meaning of the format."""

    def __init__(self, path):
        with mrcfile.open(path, permissive=True) as m:
            h = m.header
            assert (int(h.mapc), int(h.mapr), int(h.maps)) == (1, 2, 3), "columns must run along x"
            self.counts = np.array([int(h.nx), int(h.ny), int(h.nz)])
            self.voxel = np.array([float(m.voxel_size.x), float(m.voxel_size.y), float(m.voxel_size.z)])
            starts = np.array([int(h.nxstart), int(h.nystart), int(h.nzstart)])
            self.origin = np.array([float(h.origin.x), float(h.origin.y), float(h.origin.z)]) + starts * self.voxel
            self.data = np.asarray(m.data, dtype=np.float64).transpose(2, 1, 0).copy()

    def centre(self):
        return self.origin + (self.counts - 1) / 2.0 * self.voxel


def write_map(path, density, voxel, starts=(0, 0, 0), origin=(0.0, 0.0, 0.0)):
    """density indexed [x][y][z]; columns along x."""
    with mrcfile.new(path, overwrite=True) as m:
        m.set_data(np.ascontiguousarray(density.transpose(2, 1, 0)).astype(np.float32))
        m.voxel_size = voxel
        m.header.nxstart, m.header.nystart, m.header.nzstart = starts
        m.header.origin = origin


def gaussian_density(atoms, origin, counts, voxel, sigma=2.0):
    axes = [origin[a] + np.arange(counts[a]) * voxel for a in range(3)]
    X, Y, Z = np.meshgrid(*axes, indexing="ij")
    density = np.zeros(tuple(counts))
    for p in atoms:
        density += np.exp(-((X - p[0]) ** 2 + (Y - p[1]) ** 2 + (Z - p[2]) ** 2) / (2.0 * sigma * sigma))
    return density


def random_chain(seed, n=40, offset=(7.3, -4.1, 12.6)):
    """A compact, asymmetric chain of C-alpha atoms 3.8 A apart."""
    rng = np.random.default_rng(seed)
    points = [np.zeros(3)]
    while len(points) < n:
        step = rng.normal(size=3)
        p = points[-1] + 3.8 * step / np.linalg.norm(step)
        if all(np.linalg.norm(p - q) > 3.0 for q in points) and np.linalg.norm(p - np.mean(points, axis=0)) < 9.0:
            points.append(p)
    xyz = np.array(points) + np.array(offset)
    lines = ["ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00  0.00           C" % (i + 1, i + 1, *p)
             for i, p in enumerate(xyz)]
    return lines, xyz


def unpacked(directory, name):
    """The file tests/data/e2e/<name>.gz uncompressed into the directory; its path."""
    path = os.path.join(directory, name)
    with gzip.open(os.path.join(ARGS.data, "e2e", name + ".gz"), "rb") as src, open(path, "wb") as dst:
        shutil.copyfileobj(src, dst)
    return path


# The warning of a run that asks for more threads than the processors it may
# use; machines with few processors give it for runs with a fixed --nthread.
THREAD_WARNING = re.compile(r"Warning: --nthread \d+ asks for more threads than the \d+ processors? this run may "
                            r"use: .*\n")


def without_thread_warning(text):
    """Standard error without the thread warning that comes first on fewer
    processors than the run's --nthread."""
    match = THREAD_WARNING.match(text)
    return text[match.end():] if match else text


def wait_until(found, proc, seconds=60):
    """Waits until found() holds or the running process has ended; whether
    found() holds.  A few milliseconds between looks: a busy loop would take
    a core from the run."""
    deadline = time.monotonic() + seconds
    while not found() and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.002)
    return found()


def wait_for(path, proc, seconds=60):
    """Waits until path exists or the running process has ended; whether it
    exists."""
    return wait_until(lambda: os.path.exists(path), proc, seconds)


class Run:
    """One run of the binary in a fresh working directory; with cpus, on
    that many of the processors this process may use."""

    def __init__(self, testcase, args, cwd=None, cpus=None):
        self.cwd = cwd or testcase.workdir()
        self.testcase = testcase
        words = [str(a) for a in args]
        allowed = sorted(os.sched_getaffinity(0))[:cpus]
        threads = words[words.index("--nthread") + 1] if "--nthread" in words[:-1] else ""
        self.too_many_threads = threads.isdigit() and int(threads) > len(allowed)
        proc = subprocess.run([ARGS.varnelo] + words, cwd=self.cwd, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=600,
                              preexec_fn=(lambda: os.sched_setaffinity(0, allowed)) if cpus else None)
        self.status, self.stdout, self.stderr = proc.returncode, proc.stdout, proc.stderr

    def stderr_after_thread_warning(self):
        """Standard error after the thread warning, which must come first,
        once, exactly when the run asks for more threads than it may use."""
        rest = without_thread_warning(self.stderr)
        self.testcase.assertEqual(rest != self.stderr, self.too_many_threads, self.describe())
        self.testcase.assertIsNone(THREAD_WARNING.search(rest), self.describe())
        return rest

    def path(self, *names):
        return os.path.join(self.cwd, *names)

    def describe(self):
        return "status %d\n--- stdout (end)\n%s\n--- stderr\n%s" % (self.status, self.stdout[-3000:], self.stderr)


class EndToEndCase(unittest.TestCase):
    def setUp(self):
        self._dirs = []

    def tearDown(self):
        for d in self._dirs:
            shutil.rmtree(d, ignore_errors=True)

    def workdir(self):
        d = tempfile.mkdtemp(prefix="varnelo_e2e_")
        self._dirs.append(d)
        return d

    def fit(self, pdb, density, *more, cwd=None):
        run = Run(self, ["--ipdb", pdb, "--iedm", density, "--odir", "out"] + list(more), cwd=cwd)
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(run.stderr_after_thread_warning(), "", run.describe())
        return run

    def synthetic_case(self, step, index, starts=(0, 0, 0), origin=(0.0, 0.0, 0.0), shift_voxels=(3, -2, 1)):
        """A 24^3 map of 2 A voxels holding a random chain turned by rotation
        index of the set about the map's centre and moved by whole voxels;
        returns (pdb, map, truth coordinates, angles, shift, voxel size)."""
        d = self.workdir()
        lines, xyz = random_chain(seed=7)
        angles, R = pick_rotation(step, index)
        voxel, counts = 2.0, np.array([24, 24, 24])
        map_origin = np.array(origin) + np.array(starts) * voxel
        centre = map_origin + (counts - 1) / 2.0 * voxel
        # Whole voxels that bring the chain's centroid near the map's centre.
        shift = voxel * np.round((R.T @ (voxel * np.array(shift_voxels)) - xyz.mean(axis=0) + centre) / voxel)
        truth = (R @ (xyz - centre + shift).T).T + centre
        pdb, density = os.path.join(d, "chain.pdb"), os.path.join(d, "chain.mrc")
        write_atoms(pdb, lines, xyz)
        write_map(density, gaussian_density(truth, map_origin, counts, voxel), voxel, starts, origin)
        return pdb, density, truth, angles, shift, voxel

    def moved_away(self, lines, fitted, frame, step, index, shift_voxels):
        """The fitted structure turned about the map's centre by the inverse of
        rotation index of the set and moved by whole voxels, so that the
        search brings it back with that rotation and that shift."""
        _, R = pick_rotation(step, index)
        centre = frame.centre()
        shift = frame.voxel * np.array(shift_voxels)
        moved = (R.T @ (fitted - centre).T).T + centre - shift
        self.assertGreater(rmsd(moved, fitted), 20.0)
        pdb = os.path.join(self.workdir(), "moved.pdb")
        write_atoms(pdb, lines, moved)
        return pdb


# The timings entries of a default run on 2 threads at a step of 60 degrees.
STAGES = [" Reading input EDM file ", " Reading input PDB file ", " Constructing the grid of the EDM of the structure ",
          " Zero padding the grids and densities ", " Zero padding the local grids and densities ",
          " Initializing the Cross Correlation function ", " Initializing the local Cross Correlation function ",
          " Loading the rotation angles ", " Scaning 72 rotations ", " Releasing local ccf memory ",
          " Merging 2 local conformations", " Saving solutions ", " Optimizing the top solutions ",
          " Saving optimized solutions "]


class RecoveryTest(EndToEndCase):
    def check_recovery(self, step, index, *more, models=5, **placement):
        pdb, density, truth, angles, shift, voxel = self.synthetic_case(step, index, **placement)
        run = self.fit(pdb, density, "--nthread", 2, "--dangle", step, "--nsolutions", 5, *more)
        solutions = read_models(run.path("out", "Rigid_solution.pdb"))
        self.assertEqual(len(solutions), models)
        top = solutions[0]
        self.assertLess(rmsd(coordinates(top["atoms"]), truth), 0.5 * voxel)
        # The angles in the order gamma, beta, alpha; the translation x, y, z.
        np.testing.assert_allclose(remark_values(top, 8), angles[::-1], atol=2e-6)
        np.testing.assert_allclose(remark_values(top, 7), shift, atol=2e-6)
        return run

    def test_map_near_the_origin(self):
        run = self.check_recovery(60, 17)
        # The stages of a default run, in order, each with its own entry.
        self.assertEqual([label for label, _ in timings(run.stdout)], STAGES)
        self.assertEqual(dict(timings(run.stdout))[" Releasing local ccf memory "], 0.0)
        # Standard output is no terminal: a plain banner.
        self.assertTrue(run.stdout.startswith("*" * 82 + "\n"), run.stdout[:200])
        self.assertNotIn("\x1b", run.stdout)

    def test_map_far_from_the_origin_by_its_start_indices(self):
        self.check_recovery(30, 300, starts=(150, -120, 90), shift_voxels=(-2, 1, 3))

    def test_map_far_from_the_origin_by_its_origin_words(self):
        self.check_recovery(60, 41, origin=(342.5, -206.9, 350.7))

    def test_clustered_run(self):
        run = self.check_recovery(60, 17, "--nclusters", 3, models=3)
        merged = STAGES.index(" Merging 2 local conformations")
        self.assertEqual([label for label, _ in timings(run.stdout)],
                         STAGES[:merged + 1] + [" Clustering the Solutions "] + STAGES[merged + 1:])

    def test_multistep_run(self):
        run = self.check_recovery(90, 5, "--multistep")
        scan = STAGES.index(" Scaning 72 rotations ")
        entries = timings(run.stdout)
        self.assertEqual([label for label, _ in entries],
                         STAGES[:scan] + [" Optimizing the sof-max solution ", " Scaning 24 rotations "] +
                         STAGES[scan + 1:])
        # The trust region is sized without a mark of its own.
        self.assertEqual(entries[scan][1], 0.0)


class RealCaseTest(EndToEndCase):
    def check_fit_back(self, pdb, density, step, index, shift_voxels, *more):
        lines, fitted = read_atoms(pdb)
        frame = MapFrame(density)
        moved = self.moved_away(lines, fitted, frame, step, index, shift_voxels)
        run = self.fit(moved, density, "--nthread", 2, "--dangle", step, "--nsolutions", 5, *more)
        for name in ("Rigid_solution.pdb", "Solution.pdb"):
            top = read_models(run.path("out", name))[0]
            self.assertLess(rmsd(coordinates(top["atoms"]), fitted), 3.0, name)

    def test_npc1_chain_back_into_its_map(self):
        density = unpacked(self.workdir(), "emd_6640_bin2_crop100.mrc")
        self.check_fit_back(os.path.join(ARGS.data, "e2e", "3jd8_A_fitted_in_map.pdb.gz"), density, 90, 9,
                            (4, -3, 5))

    def test_adenylate_kinase_back_into_its_map(self):
        self.check_fit_back(os.path.join(ARGS.data, "structures", "pdb1ake.pdb"),
                            os.path.join(ARGS.data, "maps", "1ake.mrc"), 60, 29, (-5, 2, 4))


def placements(models):
    """[(score, translation, angles)] of solution models (read_models)."""
    return [(remark_values(m, 6)[0], remark_values(m, 7), remark_values(m, 8)) for m in models]


def reference_placements(path):
    """The placements of a file of REMARK 6, 7 and 8 lines, model after model."""
    with open(path) as f:
        lines = [l.rstrip("\n") for l in f if l.startswith("REMARK")]
    models = [{"remarks": {int(l[6:10]): l[11:] for l in lines[i:i + 3]}} for i in range(0, len(lines), 3)]
    return placements(models)


class SameAnswersTest(EndToEndCase):
    """The search correlates on a window of the map grid, cut to where the
    turned map has values, at sizes FFTW transforms fast; before, it padded
    the map grid to powers of two.  The best placements must not change:
    tests/data/e2e holds those the earlier program wrote for these runs."""

    # Scores closer than this are equal: the files print 6 decimals.
    ROUNDING = 2e-6

    def same(self, a, b):
        return (abs(a[0] - b[0]) <= self.ROUNDING and np.allclose(a[2], b[2], rtol=0, atol=self.ROUNDING) and
                np.allclose(a[1], b[1], rtol=0, atol=0.01))

    def check_same_placements(self, pdb, density, step, reference):
        run = self.fit(pdb, density, "--nthread", 2, "--dangle", step, "--nsolutions", 100)
        found = placements(read_models(run.path("out", "Rigid_solution.pdb")))
        expected = reference_placements(os.path.join(ARGS.data, "e2e", reference))
        self.assertEqual(len(found), len(expected))
        for i, want in enumerate(expected):
            # Same rotation, translation within 0.01 A and score; both files
            # are ordered by score, so only tied placements can swap places.
            self.assertTrue(any(self.same(got, want) for got in found),
                            "placement %d: expected %s, found %s" % (i, want, found[i]))

    def test_adenylate_kinase_at_20_degrees(self):
        self.check_same_placements(os.path.join(ARGS.data, "structures", "pdb1ake.pdb"),
                                   os.path.join(ARGS.data, "maps", "1ake.mrc"), 20, "adk_dangle20_rigid_solutions.txt")

    def test_npc1_at_30_degrees(self):
        d = self.workdir()
        self.check_same_placements(unpacked(d, "3jd8_A_fitted_in_map.pdb"), unpacked(d, "emd_6640_bin2_crop100.mrc"),
                                   30, "npc1_dangle30_rigid_solutions.txt")


class BoxedMapTest(EndToEndCase):
    """Maps often come in boxes far larger than their density.  The same
    density laid into a larger box of zeros, its origin moved so that every
    value keeps its place and the box its centre, must give the same best
    placements: the same rotations and translations, in the same order (the
    scores differ a little, as the filter's mean and spread are those of the
    whole box)."""

    def test_adenylate_kinase_map_in_a_larger_box(self):
        pdb = os.path.join(ARGS.data, "structures", "pdb1ake.pdb")
        frame = MapFrame(os.path.join(ARGS.data, "maps", "1ake.mrc"))
        d = self.workdir()
        own = os.path.join(d, "own.mrc")
        write_map(own, frame.data, tuple(frame.voxel), origin=tuple(frame.origin))
        expected = self.best_placements(pdb, own)
        for box in ((96, 128, 80), (64, 160, 64)):
            with self.subTest(box=box):
                offset = (np.array(box) - frame.counts) // 2
                boxed = np.zeros(box)
                boxed[offset[0]:offset[0] + frame.counts[0], offset[1]:offset[1] + frame.counts[1],
                      offset[2]:offset[2] + frame.counts[2]] = frame.data
                path = os.path.join(d, "boxed.mrc")
                write_map(path, boxed, tuple(frame.voxel), origin=tuple(frame.origin - offset * frame.voxel))
                found = self.best_placements(pdb, path)
                self.assertEqual(len(found), len(expected))
                np.testing.assert_array_equal([p[2] for p in found], [p[2] for p in expected])
                np.testing.assert_allclose([p[1] for p in found], [p[1] for p in expected], rtol=0, atol=0.01)

    def best_placements(self, pdb, density):
        run = self.fit(pdb, density, "--nthread", 2, "--dangle", 30, "--nsolutions", 10)
        return placements(read_models(run.path("out", "Rigid_solution.pdb")))


class MapUnitTest(EndToEndCase):
    """A score is linear in the map's values, and maps come in any unit: the
    same map times a positive factor must give the same placements (rotation,
    translation and refinement increments) in the same order, with every
    score times the factor.  The maps are written as float32 by the test."""

    FACTORS = (1e-8, 1e-5, 1e-4, 1e-2, 1e4, 1e8)
    # The files print 6 decimals: the increments agree to the last one, and
    # the scores, printed to 6 significant digits, to 1e-5 of their size.
    INCREMENT_ROUNDING = 2e-6
    SCORE_RTOL = 1e-5

    def solutions(self, pdb, frame, factor, *more):
        d = self.workdir()
        density = os.path.join(d, "scaled.mrc")
        write_map(density, frame.data * factor, tuple(frame.voxel), origin=tuple(frame.origin))
        run = self.fit(pdb, density, "--nthread", 2, *more, cwd=d)
        return {name: read_models(run.path("out", name)) for name in ("Rigid_solution.pdb", "Solution.pdb")}

    def check_unit_free(self, pdb, density, factors, *more):
        frame = MapFrame(density)
        expected = self.solutions(pdb, frame, 1.0, *more)
        for factor in factors:
            with self.subTest(factor=factor):
                found = self.solutions(pdb, frame, factor, *more)
                for name, models in expected.items():
                    self.assertEqual(len(found[name]), len(models), name)
                    for k, (got, want) in enumerate(zip(found[name], models)):
                        where = "%s, model %d" % (name, k + 1)
                        # The same rotation and grid translation, as printed.
                        self.assertEqual((got["remarks"][7], got["remarks"][8]),
                                         (want["remarks"][7], want["remarks"][8]), where)
                        for number in (10, 11, 12):
                            np.testing.assert_allclose(remark_values(got, number), remark_values(want, number),
                                                       rtol=0, atol=self.INCREMENT_ROUNDING, err_msg=where)
                        for number in (6, 9):
                            np.testing.assert_allclose(remark_values(got, number) / factor,
                                                       remark_values(want, number), rtol=self.SCORE_RTOL,
                                                       err_msg=where)

    def test_adenylate_kinase_map_in_other_units(self):
        self.check_unit_free(os.path.join(ARGS.data, "structures", "pdb1ake.pdb"),
                             os.path.join(ARGS.data, "maps", "1ake.mrc"), self.FACTORS, "--dangle", 60,
                             "--nsolutions", 20)

    def test_multistep_search_in_other_units(self):
        # The structure lies off the grid by a fraction of a voxel, so that
        # the multistep search moves it: the soft maximum it raises must be
        # as sharp in every unit, and its minimisation must stop where it
        # would in the map's own unit.  The weaker placements are not
        # compared: the minimisation of some of them ends up to 0.01 A apart
        # when the map's values change by 1e-7 of themselves, the rounding of
        # a float32 map.
        pdb, density, *_ = self.synthetic_case(90, 5)
        lines, xyz = read_atoms(pdb)
        off_grid = os.path.join(os.path.dirname(pdb), "off_grid.pdb")
        write_atoms(off_grid, lines, xyz + np.array([0.7, -0.5, 0.4]))
        self.check_unit_free(off_grid, density, (1e-8, 1e8), "--dangle", 90, "--nsolutions", 5, "--multistep")


class ThreadInvarianceTest(EndToEndCase):
    def test_one_and_three_threads_write_the_same_solutions(self):
        pdb = os.path.join(ARGS.data, "structures", "pdb1ake.pdb")
        density = os.path.join(ARGS.data, "maps", "1ake.mrc")
        runs = [self.fit(pdb, density, "--nthread", n, "--dangle", 60, "--nsolutions", 100) for n in (1, 3)]
        for name in ("Rigid_solution.pdb", "Solution.pdb"):
            with open(runs[0].path("out", name), "rb") as one, open(runs[1].path("out", name), "rb") as three:
                first, second = one.read(), three.read()
            self.assertEqual(first.count(b"MODEL"), 100, name)
            self.assertTrue(first == second, name + " differs between 1 and 3 threads")


class ExitStatusTest(EndToEndCase):
    def setUp(self):
        super().setUp()
        self.pdb, self.map, *_ = self.synthetic_case(60, 17)

    def assertNoResults(self, run):
        self.assertFalse(os.path.exists(run.path("out", "log.txt")), run.describe())
        self.assertFalse(os.path.exists(run.path("out", "Rigid_solution.pdb")), run.describe())
        self.assertFalse(os.path.exists(run.path("density.map")), run.describe())

    def test_help_and_change_log_end_with_status_0(self):
        for words, expected in ((["--help"], "USAGE:"), (["-h"], "USAGE:"), (["--changelog"], "  ChangeLog:"),
                                (["-log"], "  ChangeLog:"), (["--version"], "  version: ")):
            run = Run(self, words)
            self.assertEqual(run.status, 0, run.describe())
            self.assertIn(expected, run.stdout)
            self.assertEqual(run.stderr, "")
            # Parsing ends before the banner and before any directory exists.
            self.assertNotIn("Varnelo", run.stdout)
            self.assertEqual(os.listdir(run.cwd), [])

    def test_bad_options_end_with_the_usage_and_status_1(self):
        for words in (["--bogus", "1"], ["--ipdb", self.pdb], ["--ipdb", self.pdb, "--iedm", self.map,
                                                                 "--nthread", "many"]):
            run = Run(self, words)
            self.assertEqual(run.status, 1, run.describe())
            self.assertIn("PARSE ERROR", run.stderr)
            self.assertIn("Brief USAGE:", run.stderr)
            self.assertEqual(run.stdout, "")
            self.assertEqual(os.listdir(run.cwd), [])

    def unopenable_paths(self):
        """Paths that cannot be opened as input files, with the system's reason."""
        d = self.workdir()
        os.symlink(os.path.join(d, "gone"), os.path.join(d, "dangling"))
        os.symlink(os.path.join(d, "loop"), os.path.join(d, "loop"))
        return {os.path.join(d, "missing"): "No such file or directory",
                d: "Is a directory",
                os.path.join(d, "dangling"): "No such file or directory",
                os.path.join(d, "loop"): "Too many levels of symbolic links"}

    def test_structure_files_that_cannot_be_opened(self):
        """The one message, with its reason, on standard error."""
        for path, reason in self.unopenable_paths().items():
            run = Run(self, ["--ipdb", path, "--iedm", self.map, "--odir", "out"])
            self.assertEqual(run.status, 1, run.describe())
            self.assertEqual(run.stderr, "Error: could not open pdb file %s: %s\n" % (path, reason), run.describe())
            self.assertNotIn("Error", run.stdout)
            self.assertNoResults(run)

    def test_maps_that_cannot_be_used(self):
        d = self.workdir()
        garbage = os.path.join(d, "garbage.map")
        with open(garbage, "wb") as f:
            f.write(b"not a density map at all\n" * 4)
        truncated = os.path.join(d, "truncated.map")
        with open(self.map, "rb") as src, open(truncated, "wb") as dst:
            dst.write(src.read()[:1024 + 5000])
        wrong_mode = os.path.join(d, "bytes.map")
        with mrcfile.new(wrong_mode) as m:
            m.set_data(np.zeros((8, 8, 8), dtype=np.int8))
        cases = {garbage: "Error: ", truncated: "Error: ", wrong_mode: "Error: "}
        # A file that cannot be opened is told in one line, with the reason.
        unopenable = {path: "Error: could not open CCP4 density map file %s: %s\n" % (path, reason)
                      for path, reason in self.unopenable_paths().items()}
        for path, message in list(cases.items()) + list(unopenable.items()):
            run = Run(self, ["--ipdb", self.pdb, "--iedm", path, "--odir", "out"])
            self.assertEqual(run.status, 1, run.describe())
            self.assertTrue(run.stderr.startswith(message), run.describe())
            if path in unopenable:
                self.assertEqual(run.stderr, message, run.describe())
            # The run stopped at the map: nothing of the later stages ran.
            self.assertNotIn("Reading input PDB file", run.stdout)
            self.assertNoResults(run)

    def test_output_directory_that_is_a_file(self):
        cwd = self.workdir()
        with open(os.path.join(cwd, "out"), "w") as f:
            f.write("in the way\n")
        run = Run(self, ["--ipdb", self.pdb, "--iedm", self.map, "--odir", "out"], cwd=cwd)
        self.assertEqual(run.status, 1, run.describe())
        self.assertIn("out", run.stderr)
        self.assertTrue(run.stderr.startswith("Error: "), run.describe())
        # Refused before the banner and before any stage.
        self.assertEqual(run.stdout, "")
        self.assertEqual(sorted(os.listdir(cwd)), ["out"])


class ClientTest(EndToEndCase):
    def test_other_programs_read_the_outputs(self):
        try:
            import gemmi
        except ImportError:
            self.skipTest("gemmi is not installed (scripts/install-deps.sh installs python3-gemmi)")
        pdb = os.path.join(ARGS.data, "structures", "pdb1ake.pdb")
        density = os.path.join(ARGS.data, "maps", "1ake.mrc")
        run = self.fit(pdb, density, "--nthread", 2, "--dangle", 90, "--nsolutions", 7)
        atoms = int(re.search(r"Number of atoms \.+ : (\d+)", run.stdout).group(1))
        self.assertEqual(atoms, len(read_atoms(pdb)[0]))

        for name in ("Rigid_solution.pdb", "Solution.pdb"):
            structure = gemmi.read_structure(run.path("out", name))
            self.assertEqual(len(structure), 7, name)
            for model in structure:
                self.assertEqual(model.count_atom_sites(), atoms, name)
        self.assertEqual(gemmi.read_structure(run.path("out", "original.pdb"))[0].count_atom_sites(), atoms)

        source = MapFrame(density)
        copy = MapFrame(run.path("out", "edm.map"))
        np.testing.assert_array_equal(copy.counts, source.counts)
        np.testing.assert_allclose(copy.voxel, source.voxel, rtol=1e-6)
        np.testing.assert_allclose(copy.origin, source.origin, atol=1e-4)
        np.testing.assert_array_equal(copy.data.astype(np.float32), source.data.astype(np.float32))
        simulated = MapFrame(run.path("density.map"))
        np.testing.assert_array_equal(simulated.counts, source.counts)
        self.assertTrue(np.all(np.isfinite(simulated.data)))
        self.assertGreater(simulated.data.max(), 0.0)
        self.assertGreaterEqual(simulated.data.min(), 0.0)

        # Strict readers open both written maps.
        with mrcfile.open(density) as m:
            values = np.array(m.data)
        for path in (run.path("out", "edm.map"), run.path("density.map")):
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                with mrcfile.open(path, permissive=False) as m:
                    self.assertTrue(m.validate(print_file=sys.stderr), path)
                    self.assertEqual(m.data.shape, values.shape, path)
                    if path.endswith("edm.map"):
                        np.testing.assert_array_equal(m.data, values)
            # gemmi refuses a file whose machine stamp it does not know.
            ccp4 = gemmi.read_ccp4_map(path)
            self.assertEqual(tuple(ccp4.grid.shape), values.shape[::-1], path)


def main(description=__doc__):
    """Parses the options of an end-to-end script (this one, or a companion
    that passes its own description) and runs the tests of the script that
    was started: those named on the command line, or all."""
    global ARGS
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnelo", required=True)
    parser.add_argument("--rotations", required=True)
    parser.add_argument("--data", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
