#!/usr/bin/env python3
"""How close the top rigid and the top refined model of a fit come to the truth.

Fits a structure into a map with each varnelo binary given (for instance the
program before and after a change, in the same session), and prints, per
binary, the C-alpha RMSD to the true placement of model 0 of
"Rigid_solution.pdb" (the best grid placement) and of model 0 of
"Solution.pdb" (the same placement after its trust-region step), with the
RMS displacement between the two, the REMARK 9 score and the run's wall time.
The RMSDs are given twice: to the truth as its file has it, and to the truth
moved onto the centroid of the map's density (a map simulated from a
structure may hold it somewhat off the file's coordinates: the adenylate
kinase example map by about 1.7 A).

The structure can first be moved away from the map by a rigid motion
(--move: a rotation of ANGLE degrees about AXIS through the structure's
centroid, then a translation), so that the search must bring it back. The
truth is a structure file whose C-alpha atoms are matched to the model's by
chain and residue number.

Examples (adenylate kinase moved away and fitted back, and the open form into
the closed-form map):

  refinement_accuracy.py --varnelo before=/path/varnelo --varnelo after=build/Application/varnelo \\
      --model pdb1ake.pdb --truth pdb1ake.pdb --map 1ake.mrc --move 1,2,3 37 14.3,-9.1,11.7 \\
      -- --dangle 10 --nthread 3
  refinement_accuracy.py --varnelo after=build/Application/varnelo --model 4akeA_alg_fixed.pdb \\
      --truth pdb1ake.pdb --map 1ake.mrc -- --multistep --nmodes 5 --maxrmsd 3 --dangle 60
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

import mrcfile
import numpy as np


def atom_lines(path):
    with open(path) as f:
        return [l.rstrip("\n") for l in f if l.startswith(("ATOM", "HETATM"))]


def xyz(lines):
    return np.array([[float(l[30:38]), float(l[38:46]), float(l[46:54])] for l in lines])


def calpha_keys(lines):
    """(chain, residue number, insertion code) of every C-alpha line, in order."""
    return [(l[21], l[22:26], l[26]) for l in lines if l[12:16] == " CA "]


def calpha_xyz(lines, keys):
    by_key = {(l[21], l[22:26], l[26]): l for l in lines if l[12:16] == " CA "}
    return xyz([by_key[k] for k in keys])


def models(path, count):
    """[(ATOM lines, REMARK 9 value)] of the first count models of a solution file."""
    out = []
    with open(path) as f:
        for line in f:
            if line.startswith("MODEL"):
                if len(out) == count:
                    break
                out.append(([], None))
            elif line.startswith("REMARK   9"):
                out[-1] = (out[-1][0], float(line.split(":", 1)[1]))
            elif line.startswith("ATOM"):
                out[-1][0].append(line.rstrip("\n"))
    return out


def density_centroid(path):
    """The centroid of the positive density of a map, voxel (i, j, k) lying at
    origin + (i, j, k) * voxel size (the origin: the start indices times the
    voxel size, plus the MRC2014 ORIGIN words)."""
    with mrcfile.open(path, permissive=True) as m:
        h = m.header
        voxel = np.array([float(m.voxel_size.x), float(m.voxel_size.y), float(m.voxel_size.z)])
        starts = np.array([int(h.nxstart), int(h.nystart), int(h.nzstart)])
        origin = np.array([float(h.origin.x), float(h.origin.y), float(h.origin.z)]) + starts * voxel
        density = np.clip(np.asarray(m.data, dtype=np.float64).transpose(2, 1, 0), 0.0, None)
    points = np.indices(density.shape).reshape(3, -1).T * voxel + origin
    return points.T @ density.reshape(-1) / density.sum()


def rotation(axis, degrees):
    a = np.asarray(axis, dtype=float)
    a /= np.linalg.norm(a)
    t = np.radians(degrees)
    K = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    return np.eye(3) + np.sin(t) * K + (1 - np.cos(t)) * K @ K


def rmsd(a, b):
    return float(np.sqrt(((a - b) ** 2).sum(axis=1).mean()))


def write_moved(src_lines, path, R, shift):
    p = xyz(src_lines)
    c = p.mean(axis=0)
    moved = (R @ (p - c).T).T + c + shift
    with open(path, "w") as f:
        for line, q in zip(src_lines, moved):
            f.write("%s%8.3f%8.3f%8.3f%s\n" % (line[:30], q[0], q[1], q[2], line[54:]))
        f.write("END\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnelo", action="append", required=True, metavar="LABEL=BIN")
    parser.add_argument("--model", required=True, help="the structure to fit")
    parser.add_argument("--truth", required=True, help="the structure in its true place in the map")
    parser.add_argument("--map", required=True)
    parser.add_argument("--move", nargs=3, metavar=("AXIS", "DEGREES", "SHIFT"),
                        help="move the model first: axis x,y,z, angle in degrees, translation x,y,z")
    parser.add_argument("--models", type=int, default=1, help="also summarise the first N models (default 1)")
    parser.add_argument("options", nargs="*", help="further varnelo options (after --)")
    args = parser.parse_args()

    model_lines = atom_lines(args.model)
    truth_lines = atom_lines(args.truth)
    truth_keys = set(calpha_keys(truth_lines))
    keys = [k for k in calpha_keys(model_lines) if k in truth_keys]
    truth_ca = calpha_xyz(truth_lines, keys)
    on_density = truth_ca + (density_centroid(args.map) - xyz(truth_lines).mean(axis=0))

    scratch = tempfile.mkdtemp(prefix="varnelo_accuracy_")
    try:
        model = os.path.abspath(args.model)
        if args.move:
            axis = [float(v) for v in args.move[0].split(",")]
            shift = np.array([float(v) for v in args.move[2].split(",")])
            model = os.path.join(scratch, "moved.pdb")
            write_moved(model_lines, model, rotation(axis, float(args.move[1])), shift)
        start = rmsd(calpha_xyz(atom_lines(model), keys), truth_ca)
        print("model %s, truth %s, map %s, options %s" % (args.model, args.truth, args.map, " ".join(args.options)))
        print("C-alpha atoms compared: %d; C-alpha RMSD of the input to the truth: %.2f A; the truth on the"
              " density is %.2f A from the file's truth" % (len(keys), start, rmsd(on_density, truth_ca)))
        print("C-alpha RMSD of model 0 to the truth of the file (rigid, refined) and to the truth on the density"
              " (rigid*, refined*); RMS displacement of all atoms from rigid to refined")
        print("%-10s %8s %8s %8s %9s %12s %11s %7s" % ("binary", "rigid", "refined", "rigid*", "refined*",
                                                    "displaced", "REMARK 9", "wall s"))
        for entry in args.varnelo:
            label, binary = entry.split("=", 1)
            cwd = os.path.join(scratch, label)
            os.makedirs(cwd)
            began = time.monotonic()
            subprocess.run([os.path.abspath(binary), "--ipdb", model, "--iedm", os.path.abspath(args.map),
                            "--odir", "out"] + args.options, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
            wall = time.monotonic() - began
            rigid = models(os.path.join(cwd, "out", "Rigid_solution.pdb"), args.models)
            refined = models(os.path.join(cwd, "out", "Solution.pdb"), args.models)
            rows = [(rmsd(calpha_xyz(r[0], keys), truth_ca), rmsd(calpha_xyz(f[0], keys), truth_ca),
                     rmsd(calpha_xyz(r[0], keys), on_density), rmsd(calpha_xyz(f[0], keys), on_density),
                     rmsd(xyz(f[0]), xyz(r[0])), f[1]) for r, f in zip(rigid, refined)]
            print("%-10s %8.2f %8.2f %8.2f %9.2f %12.2f %11.6f %7.0f" % ((label,) + rows[0] + (wall,)), flush=True)
            if args.models > 1:
                worse = [k for k, row in enumerate(rows) if row[3] > row[2] + 0.05]
                print("%-10s models 0-%d: refined further from the truth on the density than rigid: %s; largest"
                      " displacement %.2f A; largest increase %.2f A" % (
                          "", len(rows) - 1, worse or "none", max(row[4] for row in rows),
                          max(row[3] - row[2] for row in rows)), flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
