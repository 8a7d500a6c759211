#!/usr/bin/env python3
"""End-to-end tests of the refinement of the solutions and of the flexible
roads of a fit (normal modes, no padding, multistep), on the real binary.

The refined model of a solution ("Solution.pdb") is its rigid model
("Rigid_solution.pdb") moved by one trust-region step, which the program
bounds by how far the atoms move: the centre of mass by at most the cell
diagonal (square root of "sqDxNorm Norm" in the console log), the turning
about it by at most the displacement of one rotation step (square root of
"sqDAngleNorm Norm"), the deformation by the normal modes by at most
maxrmsd.  These tests read that back from the files.

Usage: refinement_e2e.py --varnelo BIN --rotations TOOL --data DIR [unittest arguments]
"""

import os
import re

import numpy as np

import e2e
from e2e import EndToEndCase, MapFrame, coordinates, gaussian_density, read_models, rmsd, write_map

# Masses of the elements of the test structures (the program's own table
# agrees to better than one part in ten thousand).
MASSES = {"C": 12.011, "N": 14.007, "O": 15.999, "S": 32.06}


def masses(atom_lines):
    return np.array([MASSES[line[76:78].strip()] for line in atom_lines])


def logged(stdout, label):
    """The last value of a console value line such as " sqDxNorm Norm"."""
    return float(re.findall(r"^ %s\.+ : (\S+)$" % re.escape(label), stdout, re.M)[-1])


def displacement_parts(rigid, refined, weights):
    """(centre-of-mass displacement, RMS displacement beyond it) of the atoms,
    mass-weighted."""
    d = coordinates(refined) - coordinates(rigid)
    w = weights / weights.sum()
    mean = w @ d
    msd = float(w @ (d * d).sum(axis=1))
    return float(np.linalg.norm(mean)), float(np.sqrt(max(msd - mean @ mean, 0.0)))


def rotation_about(axis, degrees):
    a = np.asarray(axis, dtype=float) / np.linalg.norm(axis)
    t = np.radians(degrees)
    K = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    return np.eye(3) + np.sin(t) * K + (1 - np.cos(t)) * K @ K


def example(name):
    """The adenylate kinase example: the structure and the map simulated from it."""
    return {"pdb": os.path.join(e2e.ARGS.data, "structures", "pdb1ake.pdb"),
            "map": os.path.join(e2e.ARGS.data, "maps", "1ake.mrc")}[name]


def example_truth():
    """Where the example map holds the structure: the map was simulated from
    it about 1.7 A away from the file's coordinates, so the structure moved
    onto the centroid of the density."""
    xyz = coordinates(e2e.read_atoms(example("pdb"))[0])
    frame = MapFrame(example("map"))
    density = np.clip(frame.data, 0.0, None)
    points = np.indices(density.shape).reshape(3, -1).T * frame.voxel + frame.origin
    centroid = points.T @ density.reshape(-1) / density.sum()
    return xyz + (centroid - xyz.mean(axis=0))


class RefinementTest(EndToEndCase):
    def test_refined_models_move_no_further_than_the_trust_region(self):
        run = self.fit(example("pdb"), example("map"), "--nthread", 2, "--dangle", 90, "--nsolutions", 10)
        translation = np.sqrt(logged(run.stdout, "sqDxNorm Norm"))
        rotation = np.sqrt(logged(run.stdout, "sqDAngleNorm Norm"))
        rigid = read_models(run.path("out", "Rigid_solution.pdb"))
        refined = read_models(run.path("out", "Solution.pdb"))
        self.assertEqual(len(refined), 10)
        weights = masses(rigid[0]["atoms"])
        moved = 0
        for k, (before, after) in enumerate(zip(rigid, refined)):
            centre, turn = displacement_parts(before["atoms"], after["atoms"], weights)
            # Each part within its own bound, both together within the
            # ellipsoid of the two; 0.0005 A of rounding per coordinate.
            self.assertLessEqual((centre / translation) ** 2 + (turn / rotation) ** 2, 1.0 + 2e-3, k)
            moved += centre + turn > 0.1
        self.assertGreater(moved, 0, "no refinement moved a model: the test would prove nothing")

    def test_small_offset_is_brought_closer(self):
        """A chain turned by a rotation of the set, moved by whole voxels and
        then by 4 degrees and a fraction of a voxel: the refined model comes
        closer to the truth than the grid placement."""
        step = 60
        pdb, density, on_grid, *_ = self.synthetic_case(step, 17)
        middle = on_grid.mean(axis=0)
        truth = (rotation_about([1.0, -2.0, 0.5], 4.0) @ (on_grid - middle).T).T + middle + [0.6, -0.5, 0.4]
        frame = MapFrame(density)
        write_map(density, gaussian_density(truth, frame.origin, frame.counts, frame.voxel[0]), frame.voxel[0])

        run = self.fit(pdb, density, "--nthread", 2, "--dangle", step, "--nsolutions", 5)
        rigid = rmsd(coordinates(read_models(run.path("out", "Rigid_solution.pdb"))[0]["atoms"]), truth)
        refined = rmsd(coordinates(read_models(run.path("out", "Solution.pdb"))[0]["atoms"]), truth)
        self.assertGreater(rigid, 0.8, "the offset must leave the grid placement off the truth")
        self.assertLess(refined, 0.6 * rigid, (rigid, refined))


# The flexible roads of a fit: the scan with normal modes, without padding,
# and the multistep search with and without modes.  Each runs on the example
# map or on a copy of it that makes the road cheap or meaningful: cropped to
# 60^3, whose own grid (the one --nopadding correlates on) is not the window
# that the scan takes otherwise, and binned to 32^3 with 4 A voxels, where the
# costly multistep search takes seconds.
ROADS = {
    "example": {"modes": ["--nmodes", 3, "--maxrmsd", 1]},
    "cropped": {"no padding": ["--nopadding"]},
    "binned": {"multistep": ["--multistep"], "multistep with modes": ["--multistep", "--nmodes", 3, "--maxrmsd", 1]},
}


class FlexibleRoadTest(EndToEndCase):
    def example_map(self, form):
        """The example map, or a copy of it cropped or binned, in the same frame."""
        if form == "example":
            return example("map")
        frame = MapFrame(example("map"))
        if form == "cropped":
            data, voxel, origin = frame.data[2:62, 2:62, 2:62], frame.voxel[0], frame.origin + 2 * frame.voxel
        else:
            n = frame.counts[0] // 2
            data = frame.data.reshape(n, 2, n, 2, n, 2).mean(axis=(1, 3, 5))
            voxel, origin = 2 * frame.voxel[0], frame.origin + 0.5 * frame.voxel
        path = os.path.join(self.workdir(), form + ".mrc")
        write_map(path, data, voxel, origin=tuple(origin))
        return path

    def test_every_road_fits_the_example(self):
        truth = example_truth()
        common = ["--nthread", 2, "--dangle", 180, "--nsolutions", 5]
        for form, roads in ROADS.items():
            density = self.example_map(form)
            # Where the rigid road puts the top model on this map.
            reference = self.fit(example("pdb"), density, *common)
            rigid_top = rmsd(coordinates(read_models(reference.path("out", "Rigid_solution.pdb"))[0]["atoms"]), truth)
            self.assertLess(rigid_top, 4.0, form)
            for road, options in roads.items():
                with self.subTest(road=road):
                    run = self.fit(example("pdb"), density, *(common + options))
                    for name in ("Rigid_solution.pdb", "Solution.pdb", "original.pdb", "edm.map", "log.txt"):
                        self.assertTrue(os.path.isfile(run.path("out", name)), name)
                    self.assertTrue(os.path.isfile(run.path("density.map")))
                    for name in ("Rigid_solution.pdb", "Solution.pdb"):
                        models = read_models(run.path("out", name))
                        self.assertEqual(len(models), 5, name)
                        self.assertLessEqual(rmsd(coordinates(models[0]["atoms"]), truth), rigid_top + 0.05, name)
                    # The run log repeats the options that made the road.
                    with open(run.path("out", "log.txt")) as f:
                        command = f.read().split("\n")[2]
                    for option in options:
                        self.assertIn(" %s" % option, command)


class PredictedModelTest(EndToEndCase):
    def test_predicted_model_with_long_loops_fits_with_modes(self):
        """A predicted model of one chain (TRPML1) with long loops of low
        confidence, into the map of its tetramer: its softest true motions
        lie below 1e-4 and the sparse solver returns none of its rigid-body
        motions, which a rule of absolute size took for ten rigid-body
        motions and more, refusing the run.  It runs to the end with ten
        modes, every solution carrying an amplitude for each."""
        d = self.workdir()
        pdb = e2e.unpacked(d, "Q99J21_AF.pdb")
        density = e2e.unpacked(d, "emd_6824_diffmodeler.mrc")
        run = self.fit(pdb, density, "--nmodes", 10, "--maxrmsd", 1, "--nthread", 2, "--dangle", 180,
                       "--nsolutions", 5)
        atoms = len(e2e.read_atoms(pdb)[0])
        for name in ("Rigid_solution.pdb", "Solution.pdb"):
            models = read_models(run.path("out", name))
            self.assertEqual(len(models), 5, name)
            for model in models:
                self.assertEqual(len(model["atoms"]), atoms, name)
                self.assertEqual(len(e2e.remark_values(model, 12)), 10, name)
        with open(run.path("out", "log.txt")) as f:
            self.assertIn(" --nmodes 10", f.read())


if __name__ == "__main__":
    e2e.main(__doc__)
