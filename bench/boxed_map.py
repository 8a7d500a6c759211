#!/usr/bin/env python3
"""Lays a density map into a larger box of zeros, as cryo-EM maps often come:
the values keep their place in space (the origin moves by the offset), so a
structure fitted into the map fits into the boxed map at the same place.

Also moves a structure away from its place (a rotation about its centroid
and a translation), so that a fit has to find it again.

Usage as a script: boxed_map.py MAP OUT.mrc SIZE[,SIZE,SIZE]
"""

import sys

import mrcfile
import numpy as np


def read_map(source, done):
    """The values (z, y, x), voxel size and origin of source, an MRC map with
    axes in x, y, z order (others cannot be done so)."""
    with mrcfile.open(source, permissive=True) as m:
        h = m.header
        if (int(h.mapc), int(h.mapr), int(h.maps)) != (1, 2, 3):
            raise SystemExit("%s: only maps with columns, rows and sections along x, y, z can be %s" % (source, done))
        data = np.asarray(m.data, dtype=np.float32)
        voxel = np.array([float(m.voxel_size.x), float(m.voxel_size.y), float(m.voxel_size.z)])
        starts = np.array([int(h.nxstart), int(h.nystart), int(h.nzstart)])
        words = np.array([float(h.origin.x), float(h.origin.y), float(h.origin.z)])
    # The reader takes the start indices, or the origin words when those are 0.
    return data, voxel, starts * voxel if starts.any() else words


def write_boxed_map(source, target, size, block=None):
    """Writes source (an MRC map with axes in x, y, z order) centred in a box
    of size points per axis (a number or three) as target.  With block, only
    the middle block^3 points of source are kept (the rest become zeros)."""
    data, voxel, origin = read_map(source, "boxed")
    if block is not None:
        cut = (np.array(data.shape[::-1]) - block) // 2
        data = data[cut[2]:cut[2] + block, cut[1]:cut[1] + block, cut[0]:cut[0] + block]
        origin = origin + cut * voxel
    sizes = np.array(size if isinstance(size, (list, tuple)) else [size] * 3, dtype=int)
    counts = np.array(data.shape[::-1])
    if (sizes < counts).any():
        raise SystemExit("the box %s is smaller than the map %s" % (sizes, counts))
    offset = (sizes - counts) // 2
    boxed = np.zeros(tuple(sizes[::-1]), dtype=np.float32)
    boxed[offset[2]:offset[2] + counts[2], offset[1]:offset[1] + counts[1], offset[0]:offset[0] + counts[0]] = data
    with mrcfile.new(target, overwrite=True) as out:
        out.set_data(boxed)
        out.voxel_size = tuple(voxel)
        out.header.origin = tuple(origin - offset * voxel)


def write_binned_map(source, target, factor):
    """Writes source (an MRC map with axes in x, y, z order) with each
    factor^3 block of voxels averaged into one voxel factor times as large,
    at the centre of the block (a remainder beyond whole blocks is left
    out)."""
    data, voxel, origin = read_map(source, "binned")
    n = np.array(data.shape) // factor
    data = data[:n[0] * factor, :n[1] * factor, :n[2] * factor]
    binned = data.reshape(n[0], factor, n[1], factor, n[2], factor).mean(axis=(1, 3, 5))
    with mrcfile.new(target, overwrite=True) as out:
        out.set_data(binned.astype(np.float32))
        out.voxel_size = tuple(voxel * factor)
        out.header.origin = tuple(origin + (factor - 1) / 2.0 * voxel)


def write_moved_structure(source, target, axis, degrees, shift):
    """Writes the ATOM and HETATM lines of source turned by degrees about axis
    through their centroid and moved by shift (Angstrom)."""
    with open(source) as f:
        lines = [line.rstrip("\n") for line in f if line.startswith(("ATOM", "HETATM"))]
    p = np.array([[float(line[30:38]), float(line[38:46]), float(line[46:54])] for line in lines])
    a = np.asarray(axis, dtype=float)
    a /= np.linalg.norm(a)
    t = np.radians(degrees)
    K = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    R = np.eye(3) + np.sin(t) * K + (1 - np.cos(t)) * K @ K
    c = p.mean(axis=0)
    moved = (R @ (p - c).T).T + c + np.asarray(shift, dtype=float)
    with open(target, "w") as f:
        for line, q in zip(lines, moved):
            f.write("%s%8.3f%8.3f%8.3f%s\n" % (line[:30], q[0], q[1], q[2], line[54:]))
        f.write("END\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    words = [int(v) for v in sys.argv[3].split(",")]
    write_boxed_map(sys.argv[1], sys.argv[2], words if len(words) == 3 else words[0])
