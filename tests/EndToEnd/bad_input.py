#!/usr/bin/env python3
"""End-to-end rows of bad and unusual input: the real binary on maps and
structures that are broken or odd in one way each.

Every row runs the binary once, in a directory of its own, on the good
synthetic case of e2e.py (a chain of C-alpha atoms and its simulated map)
with one input replaced by a builder of the row, and asserts the exit
status, a stable part of the message and the state of the result files:
a run that fails leaves no result file, temporary file or lock, nor the
output directory that it made; a run that succeeds despite the odd input
writes complete results and still finds the placement.

A row is a dict:
  name     what the row is about
  map, pdb builders (optional): f(case) -> path of the input to use instead
           of the good one
  args     options (optional) that replace the fast settings of the scan
           (the row sets some of them itself); such a row's placement is
           not checked
  status   the exit status
  message  a text that standard output or standard error must contain
  stderr   (optional) the whole of standard error
  cpus     (optional) the run may use only this many processors
  after_scan  the refusal comes after the scan (it may leave density.map)
  quiet    a run that succeeds prints nothing on standard error
  min_memory_gib  the row is skipped on machines with more memory than this
           (its refusal depends on the machine)

The rows of maps and structure files work on the good synthetic case of
e2e.py; the rows of options and of the run's outcome on a chain centred in
a 24^3 map (INPUTS), or on the adenylate kinase data of tests/data.

Usage: bad_input.py --varnelo BIN --rotations TOOL --data DIR [unittest arguments]
"""

import gzip
import math
import os
import re
import shutil
import struct
import warnings

import mrcfile
import numpy as np

import e2e

# Header words (numbered from 1) that the map rows change, with their type.
WORDS = {"NC": (1, "i"), "NS": (3, "i"), "NCSTART": (5, "i"), "NRSTART": (6, "i"), "NX": (8, "i"),
         "X": (11, "f"), "Y": (12, "f"), "Z": (13, "f"), "BETA": (15, "f"), "GAMMA": (16, "f"),
         "MAPC": (17, "i"), "MAPR": (18, "i"), "XORIGIN": (50, "f")}


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def written(case, name, data):
    path = os.path.join(case.dir, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def map_header(**values):
    """The good map with header words replaced (little-endian, as mrcfile wrote it)."""
    def build(case):
        data = bytearray(read_bytes(case.map))
        for word, value in values.items():
            number, kind = WORDS[word]
            struct.pack_into("<" + kind, data, 4 * (number - 1), value)
        return written(case, "edited.map", bytes(data))
    return build


def map_bytes(edit):
    return lambda case: written(case, "edited.map", edit(read_bytes(case.map)))


def masked_map(case):
    """The good map with NaN wherever the density is below 1% of its peak (a
    masked map) and an infinity of each sign in two far corners."""
    with mrcfile.open(case.map) as m:
        data = np.array(m.data, dtype=np.float32)
        voxel = m.voxel_size
    data[data < 0.01 * data.max()] = np.nan
    data[0, 0, 0], data[-1, -1, -1] = np.inf, -np.inf
    case.non_finite = int(np.count_nonzero(~np.isfinite(data)))
    path = os.path.join(case.dir, "masked.map")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # mrcfile's notice of the NaN values
        with mrcfile.new(path) as m:
            m.set_data(data)
            m.voxel_size = voxel
    return path


def cell_angles(alpha, beta, gamma):
    """The good map with its cell angles set through mrcfile."""
    def build(case):
        path = os.path.join(case.dir, "angles.map")
        shutil.copyfile(case.map, path)
        with mrcfile.open(path, mode="r+") as m:
            m.header.cellb = (alpha, beta, gamma)
        return path
    return build


def thin_map(points):
    """The good map cut to its middle points sections."""
    def build(case):
        with mrcfile.open(case.map) as m:
            first = (m.data.shape[0] - points) // 2
            data = np.array(m.data[first:first + points])
            voxel = m.voxel_size
        path = os.path.join(case.dir, "thin.map")
        with mrcfile.new(path) as m:
            m.set_data(data)
            m.voxel_size = voxel
        return path
    return build


def atom_line_edit(edit):
    """The good structure with its third line (an ATOM line) edited."""
    def build(case):
        with open(case.pdb) as f:
            lines = f.read().split("\n")
        lines[2] = edit(lines[2])
        return written(case, "edited.pdb", "\n".join(lines).encode())
    return build


def field(first, text):
    """An edit that puts text (8 columns) into the columns from first (1-based)."""
    return lambda line: line[:first - 1] + text + line[first + 7:]


def atoms_on_one_spot(case):
    """Twenty atoms of the good structure, all at one position (coordinates
    lost in a conversion)."""
    lines, _ = e2e.read_atoms(case.pdb)
    path = os.path.join(case.dir, "spot.pdb")
    e2e.write_atoms(path, lines[:20], np.tile([12.345, -67.891, 23.456], (20, 1)))
    return path


def far_structure(case):
    """The good structure 12000 A further along x, written as such files
    are, with two decimals: more than the columns of "%8.3f" hold."""
    lines, xyz = e2e.read_atoms(case.pdb)
    path = os.path.join(case.dir, "far.pdb")
    with open(path, "w") as f:
        for line, p in zip(lines, xyz):
            f.write("%s%8.2f%8.3f%8.3f%s\n" % (line[:30], p[0] + 12000.0, p[1], p[2], line[54:]))
        f.write("END\n")
    return path


def mmcif(case):
    import gemmi
    path = os.path.join(case.dir, "chain.cif")
    gemmi.read_structure(case.pdb).make_mmcif_document().write_file(path)
    return path


def old_mac_line_ends(case):
    return written(case, "mac.pdb", read_bytes(case.pdb).replace(b"\n", b"\r"))


def compressed(case):
    return written(case, "chain.pdb.gz", gzip.compress(read_bytes(case.pdb)))


VOXEL = 2.0
COUNTS = (24, 24, 24)
# Fast settings for the rows whose run reaches the scan.
FAST = ["--nthread", "2", "--dangle", "60", "--nsolutions", "5"]


def chain():
    """The test chain of 40 C-alpha atoms, centred in the 24^3 map's box."""
    lines, xyz = e2e.random_chain(seed=7)
    centre = (np.array(COUNTS) - 1) / 2.0 * VOXEL
    return lines, xyz - xyz.mean(axis=0) + centre


def write_chain(path):
    e2e.write_atoms(path, *chain())


def write_chain_map(path):
    _, xyz = chain()
    e2e.write_map(path, e2e.gaussian_density(xyz, np.zeros(3), np.array(COUNTS), VOXEL), VOXEL)


def write_filled_map(value):
    return lambda path: e2e.write_map(path, np.full(COUNTS, value), VOXEL)


def write_chain_with_zinc(path):
    """The chain and one zinc ion 20 A beyond its farthest atom along x."""
    lines, xyz = chain()
    zinc = xyz[np.argmax(xyz[:, 0])] + np.array([20.0, 0.0, 0.0])
    zinc_line = "HETATM   41 ZN    ZN A 100    " + " " * 24 + "  1.00  0.00          ZN"
    e2e.write_atoms(path, lines + [zinc_line], np.vstack([xyz, zinc]))


def write_stretched_chain(path):
    """The chain stretched four times about the map's centre: wider than the
    map's box."""
    lines, xyz = chain()
    centre = (np.array(COUNTS) - 1) / 2.0 * VOXEL
    e2e.write_atoms(path, lines, (xyz - centre) * 4.0 + centre)


def write_chain_with_stray_atom(path):
    """The chain with the x coordinate of its first atom mistyped as 1e6."""
    write_chain(path)
    with open(path) as f:
        lines = f.readlines()
    first = next(i for i, line in enumerate(lines) if line.startswith("ATOM"))
    lines[first] = lines[first][:30] + "1000000." + lines[first][38:]
    with open(path, "w") as f:
        f.writelines(lines)


def write_split_chain(path):
    """The chain with its last ten atoms moved 30 A along x: two pieces that
    no spring of the default cutoff joins."""
    lines, xyz = chain()
    xyz[-10:] += np.array([30.0, 0.0, 0.0])
    e2e.write_atoms(path, lines, xyz)


def write_map_300(path):
    """A 300^3 map with one dense cube."""
    density = np.zeros((300, 300, 300), dtype=np.float32)
    density[140:160, 140:160, 140:160] = 1.0
    with mrcfile.new(path, overwrite=True) as m:
        m.set_data(density)
        m.voxel_size = VOXEL


INPUTS = {
    "chain.pdb": write_chain,
    "chain.mrc": write_chain_map,
    "zero.mrc": write_filled_map(0.0),
    "constant.mrc": write_filled_map(3.5),
    "zinc.pdb": write_chain_with_zinc,
    "stretched.pdb": write_stretched_chain,
    "stray.pdb": write_chain_with_stray_atom,
    "split.pdb": write_split_chain,
    "map300.mrc": write_map_300,
}

def from_inputs(name):
    """A builder that writes INPUTS[name] into the row's directory."""
    def build(case):
        path = os.path.join(case.dir, name)
        INPUTS[name](path)
        return path
    return build


def from_data(*names):
    return lambda case: os.path.join(e2e.ARGS.data, *names)


ADK_PDB, ADK_MAP = from_data("structures", "pdb1ake.pdb"), from_data("maps", "1ake.mrc")
CHAIN = {"pdb": from_inputs("chain.pdb"), "map": from_inputs("chain.mrc")}

MAP_FILE = "of CCP4 density map file "
ROWS = [
    # Maps whose values are not all finite, or whose file is odd but readable:
    # a warning, and the run finds the placement.
    {"name": "NaN outside a mask, infinite voxels", "map": masked_map, "status": 0,
     "message": "values " + MAP_FILE},
    {"name": "80 bytes more than the header announces", "map": map_bytes(lambda b: b + bytes(80)), "status": 0,
     "message": "bytes longer than its header announces (1024 + NSYMBT 0 + 55296 bytes of values); the values "
                "are read from byte 1024"},
    {"name": "no MAP word", "map": map_bytes(lambda b: b[:208] + bytes(4) + b[212:]), "status": 0,
     "message": "Warning: 'MAP' string missing in CCP4 density map file "},
    # Degenerate headers: refused at once, naming the word at fault.
    {"name": "negative cell length", "map": map_header(X=-48.0), "status": 1,
     "message": "Error: cell length X = -48 is not a finite positive number"},
    {"name": "NaN cell length", "map": map_header(Y=float("nan")), "status": 1,
     "message": "Error: cell length Y = nan is not a finite positive number"},
    {"name": "no cell", "map": map_header(X=0.0, Y=0.0, Z=0.0), "status": 1,
     "message": "Error: cell length X = 0 is not a finite positive number"},
    {"name": "angle of 180 degrees", "map": map_header(BETA=180.0), "status": 1,
     "message": "Error: cell angle BETA = 180 is not between 0 and 180 degrees"},
    {"name": "zero angle", "map": map_header(GAMMA=0.0), "status": 1,
     "message": "Error: cell angle GAMMA = 0 is not between 0 and 180 degrees"},
    {"name": "one-point axis", "map": map_header(NS=1), "status": 1,
     "message": "Error: point count NS = 1 is below 2"},
    {"name": "negative interval count", "map": map_header(NX=-24), "status": 1,
     "message": "Error: cell interval count NX = -24 is below 1"},
    {"name": "axis order not a permutation", "map": map_header(MAPR=1), "status": 1,
     "message": "Error: MAPC, MAPR, MAPS = 1, 1, 3 are not a permutation of 1, 2, 3"},
    # The search reads the voxels on the faces of the map's box as 0: two
    # points along an axis leave it nothing, whatever the filter keeps.
    {"name": "two points along an axis", "map": thin_map(2), "args": FAST + ["--filtersigma", "-3"], "status": 1,
     "message": "thin.map has 2 points along its z axis, all on the faces of its box, whose voxels the search "
                "reads as 0: a map needs at least 3 points along each axis"},
    {"name": "three points along an axis", "map": thin_map(3), "args": FAST + ["--filtersigma", "-3"], "status": 0,
     "message": "Total time"},
    {"name": "start index 2^31-1", "map": map_header(NCSTART=2 ** 31 - 1), "status": 1,
     "message": "Error: start index NCSTART = 2147483647 with NC = 24 points runs past the largest index"},
    {"name": "start index far out", "map": map_header(NRSTART=2 ** 31 - 100), "status": 1,
     "message": "Error: start indices NCSTART, NRSTART, NSSTART = 0, 2147483548, 0 place the map beyond"},
    {"name": "ORIGIN word far out", "map": map_header(XORIGIN=1e30), "status": 1,
     "message": "Error: ORIGIN = 1e+30, 0, 0 places the map beyond"},
    # Within the reader's reach, but the solution files could not hold the
    # placements: refused before the search.
    {"name": "ORIGIN word of 9e5 A", "map": map_header(XORIGIN=9e5), "status": 1,
     "message": "beyond the -999.999 to 9999.999 A that the coordinate columns of a PDB file hold, so the solution "
                "files could not be written"},
    # The scan samples the map on an orthogonal grid.
    {"name": "skewed cell", "map": cell_angles(90.0, 90.0, 100.0), "status": 1,
     "message": "angles.map has cell angles ALPHA, BETA, GAMMA = 90, 90, 100 degrees, but the fit samples the map "
                "on an orthogonal grid: resample the map on an orthogonal grid (cell angles of 90 degrees) first"},
    {"name": "cell angles within 0.01 degrees of 90", "map": cell_angles(89.995, 90.009, 90.005), "args": FAST,
     "status": 0, "message": "Total time", "quiet": True},
    # Structure files: an atom line whose coordinates cannot be read, or no
    # PDB text at all.
    {"name": "ATOM line cut inside the coordinates", "pdb": atom_line_edit(lambda l: l[:50]), "status": 1,
     "message": "Error: line 3 of structure file "},
    {"name": "ATOM line cut before the coordinates", "pdb": atom_line_edit(lambda l: l[:27]), "status": 1,
     "message": "the line ends at column 27, before the end of the x coordinate (columns 31-38)"},
    {"name": "blank coordinate", "pdb": atom_line_edit(field(39, " " * 8)), "status": 1,
     "message": "the y coordinate (columns 39-46) is blank"},
    {"name": "coordinate abc", "pdb": atom_line_edit(field(31, "     abc")), "status": 1,
     "message": "the x coordinate (columns 31-38) \"     abc\" is not a finite number"},
    {"name": "coordinate nan", "pdb": atom_line_edit(field(47, "     nan")), "status": 1,
     "message": "the z coordinate (columns 47-54) \"     nan\" is not a finite number"},
    {"name": "coordinate inf", "pdb": atom_line_edit(field(39, "     inf")), "status": 1,
     "message": "the y coordinate (columns 39-46) \"     inf\" is not a finite number"},
    {"name": "coordinate 1e30", "pdb": atom_line_edit(field(31, "    1e30")), "status": 1,
     "message": "the x coordinate (columns 31-38) \"    1e30\" lies more than 1000000 A from 0"},
    {"name": "coordinate beyond 1e6 A", "pdb": atom_line_edit(field(39, "-2.0e+07")), "status": 1,
     "message": "the y coordinate (columns 39-46) \"-2.0e+07\" lies more than 1000000 A from 0, farther than any "
                "structure"},
    {"name": "all atoms on one spot", "pdb": atoms_on_one_spot, "status": 1,
     "message": "lie on one point, (12.345, -67.891, 23.456): a structure without extent has no orientation"},
    {"name": "structure beyond the coordinates of PDB columns", "pdb": far_structure, "status": 1,
     "message": "x coordinate 12007.300 does not fit columns 31-38 of a PDB ATOM line, so the structure files of "
                "the run (original.pdb and the solutions) could not hold it"},
    {"name": "mmCIF file", "pdb": mmcif, "status": 1,
     "message": "looks like an mmCIF file (it begins with \"data_\"); a PDB or PQR file is expected"},
    {"name": "old Mac line ends", "pdb": old_mac_line_ends, "status": 1,
     "message": "has old Mac line ends (carriage returns, no newline)"},
    {"name": "gzip-compressed structure", "pdb": compressed, "status": 1,
     "message": "is gzip-compressed (decompress it first); a PDB or PQR file is expected"},
    # Options and the run's outcome: refused before anything long runs, or
    # run to the end with complete results.
    dict(name="sigma under which an atom's Gaussian underflows on a 2 A map",
         **CHAIN, args=["--sigma", "0.03"] + FAST,
         status=1, message="the smallest sound value is --sigma 0.442"),
    dict(name="the smallest sound sigma itself runs",
         **CHAIN, args=["--sigma", "0.442"] + FAST,
         status=0, message="Total time"),
    dict(name="filter level that keeps no voxel",
         **CHAIN, args=["--filtersigma", "1000"] + FAST,
         status=1, message="--filtersigma 1000 keeps no voxel of the map under any rotation of the scan"),
    dict(name="all-zero map",
         pdb=from_inputs("chain.pdb"), map=from_inputs("zero.mrc"), args=FAST,
         status=1, message="holds the value 0: a map without contrast"),
    dict(name="constant map",
         pdb=from_inputs("chain.pdb"), map=from_inputs("constant.mrc"), args=FAST,
         status=1, message="holds the value 3.5: a map without contrast"),
    # The scan's window always holds the whole structure; the map's own grid
    # (--nopadding) does not.
    dict(name="structure larger than the map's box",
         pdb=from_inputs("stretched.pdb"), map=from_inputs("chain.mrc"), args=FAST,
         status=0, message="Best grid size", quiet=True),
    dict(name="structure larger than the map's own grid",
         pdb=from_inputs("stretched.pdb"), map=from_inputs("chain.mrc"),
         args=FAST + ["--nopadding"],
         status=0, message="Warning: 25 of 40 atoms (62.5 % of the mass) lie outside the 24 x 24 x 24 grid"),
    dict(name="isolated zinc ion in a rigid fit",
         pdb=from_inputs("zinc.pdb"), map=from_inputs("chain.mrc"), args=["--nmodes", "0"] + FAST,
         status=0, message="Total time"),
    dict(name="isolated zinc ion with modes",
         pdb=from_inputs("zinc.pdb"), map=from_inputs("chain.mrc"), args=["--nmodes", "2"] + FAST,
         status=1, message="atom 41 (ZN  ZN A100) has no neighbour within --cutoff 10 A"),
    dict(name="empty option value",
         **CHAIN, args=["--dangle", ""],
         status=1, message="The value of this argument is empty."),
    dict(name="negative maxrmsd",
         **CHAIN, args=["--maxrmsd", "-1"],
         status=1, message="Value '-1' does not meet constraint: a number of Angstrom from 0 to 100"),
    dict(name="angular step of 1e308 degrees",
         **CHAIN, args=["--dangle", "1e308"],
         status=1, message="Value '1e308' does not meet constraint: a number of degrees above 0 and at most 360"),
    dict(name="angular step of a full turn",
         **CHAIN, args=FAST[:2] + ["--dangle", "360"],
         status=0, message="Scaning 3 rotations", quiet=True),
    dict(name="maxrmsd of 1e300 A",
         **CHAIN, args=["--nmodes", "2", "--maxrmsd", "1e300"],
         status=1, message="Value '1e300' does not meet constraint: a number of Angstrom from 0 to 100"),
    dict(name="more threads than processors",
         **CHAIN, args=["--nthread", "2", "--dangle", "60", "--nsolutions", "5"], cpus=1,
         status=0, message="Total time",
         stderr="Warning: --nthread 2 asks for more threads than the 1 processor this run may use: the threads "
                "beyond 1 only take turns with the others, and each holds its own correlation buffers, so the run "
                "takes longer and needs more memory than with --nthread 1\n"),
    dict(name="negative cluster threshold",
         **CHAIN, args=["--clusterThreshold", "-3"],
         status=1, message="Value '-3' does not meet constraint: a finite number of at least 0"),
    dict(name="angular step whose rotation set cannot be held",
         **CHAIN, args=["--dangle", "1e-3"],
         status=1, message="choose a larger --dangle"),
    # About 110 GiB on the whole 300^3 map: 1.6 GiB for each thread and
    # 6 GiB shared.
    dict(name="300^3 map on 64 threads on its own grid",
         pdb=from_inputs("chain.pdb"), map=from_inputs("map300.mrc"), args=["--nthread", "64", "--nopadding"],
         status=1, message="grid of the scan", min_memory_gib=100),
    # Its window holds the dense cube turned, far smaller than the map.
    dict(name="300^3 map on 64 threads",
         pdb=from_inputs("chain.pdb"), map=from_inputs("map300.mrc"), args=["--nthread", "64", "--dangle", "40"],
         status=0, message="Best grid size", min_memory_gib=100),
    # The scan's grid would stretch to the stray atom: its memory is the
    # symptom, the atom the cause.
    dict(name="one atom a million A away",
         pdb=from_inputs("stray.pdb"), map=from_inputs("chain.mrc"), args=FAST,
         status=1, message="A from the centre of the structure, where 95 % of its atoms lie within"),
    # Refused by the normal modes themselves, after the map and the structure
    # were read: the run still ends through its own way out.
    dict(name="five normal modes of a network too sparse for them",
         pdb=ADK_PDB, map=ADK_MAP, args=["--nmodes", "5", "--cutoff", "3", "--nthread", "2"],
         status=1, message="choose a larger --cutoff, so that more springs hold it together, fewer --nmodes, or fit "
                           "its loosely held pieces one by one"),
    dict(name="normal modes of a network in two pieces",
         pdb=from_inputs("split.pdb"), map=from_inputs("chain.mrc"), args=["--nmodes", "2"] + FAST,
         status=1, message="Error : the normal modes cannot be computed: the elastic network falls apart into 2 "
                           "pieces that no spring joins; a cutoff of at least "),
    dict(name="a thousand normal modes",
         pdb=ADK_PDB, map=ADK_MAP, args=["--nmodes", "1000", "--nthread", "2"],
         status=1, message="; it would fit with --nmodes "),
]

RESULTS = ("log.txt", "Rigid_solution.pdb", "Solution.pdb", "original.pdb", "edm.map")


class Case:
    """The good inputs of one row, in the row's own directory."""

    def __init__(self, test):
        self.pdb, self.map, self.truth, _, _, self.voxel = test.synthetic_case(60, 17)
        self.dir = os.path.dirname(self.pdb)


def machine_memory_gib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) / 1024.0 / 1024.0
    return float("inf")


class BadInputTest(e2e.EndToEndCase):
    def run_row(self, row):
        case = Case(self)
        pdb = row["pdb"](case) if "pdb" in row else case.pdb
        density = row["map"](case) if "map" in row else case.map
        settings = [] if "args" in row else FAST
        run = e2e.Run(self, ["--ipdb", pdb, "--iedm", density, "--odir", "out"] + settings + row.get("args", []),
                      cpus=row.get("cpus"))
        return case, run

    def test_rows(self):
        memory = machine_memory_gib()
        for row in ROWS:
            with self.subTest(row["name"]):
                if memory > row.get("min_memory_gib", float("inf")):
                    self.skipTest("the machine has more than %g GiB of memory" % row["min_memory_gib"])
                case, run = self.run_row(row)
                output = run.stdout + run.stderr
                self.assertEqual(run.status, row["status"], run.describe())
                self.assertIn(row["message"], output, run.describe())
                self.assertNotIn("Error: Error", output)
                if "stderr" in row:
                    self.assertEqual(run.stderr, row["stderr"], run.describe())
                if row["status"] != 0:
                    self.check_refused(row, run)
                    continue
                self.check_complete(run)
                if row.get("quiet"):
                    self.assertEqual(run.stderr_after_thread_warning(), "", run.describe())
                if "args" not in row:
                    self.check_found(case, run)

    def test_filter_level_named_in_its_refusal_keeps_a_voxel(self):
        """A filter level that keeps no voxel under any rotation is refused
        before the scan, with the window and on the map's own grid, naming the
        largest level that keeps one: that level reaches the scan, a level a
        little above it is refused."""
        for padding in ([], ["--nopadding"]):
            with self.subTest(padding=padding):
                case = Case(self)
                words = ["--ipdb", CHAIN["pdb"](case), "--iedm", CHAIN["map"](case), "--odir", "out"] + FAST + padding
                refused = e2e.Run(self, words + ["--filtersigma", "1000"])
                self.assertEqual(refused.status, 1, refused.describe())
                self.assertNotIn(" Scaning ", refused.stdout)
                found = re.search(r"the largest level that keeps one is ([0-9.e+-]+) ", refused.stderr)
                self.assertTrue(found, refused.describe())
                largest = float(found.group(1))
                kept = e2e.Run(self, words + ["--filtersigma", repr(largest)])
                self.assertIn(" Scaning ", kept.stdout, kept.describe())
                above = e2e.Run(self, words + ["--filtersigma", repr(largest * 1.02)])
                self.assertEqual(above.status, 1, above.describe())
                self.assertIn("keeps no voxel of the map under any rotation of the scan", above.stderr)

    def test_second_model_without_endmdl_is_not_read_into_the_first(self):
        """A second model that follows the first without its ENDMDL, or with
        a TER in its place, is not read into the first: the run reads and
        places the first model as it does the model alone."""
        case = Case(self)
        lines, xyz = e2e.read_atoms(case.pdb)
        first, second = ("".join("%s%8.3f%8.3f%8.3f%s\n" % (l[:30], p[0], p[1], p[2], l[54:])
                                 for l, p in zip(lines, shifted)) for shifted in (xyz, xyz + [30.0, 0.0, 0.0]))
        alone = e2e.Run(self, ["--ipdb", case.pdb, "--iedm", case.map, "--odir", "out"] + FAST)
        self.assertEqual(alone.status, 0, alone.describe())
        read = re.compile(r"^ (Number of atoms|Total mass) \.+ : .*$", re.M)
        self.assertEqual(len(read.findall(alone.stdout)), 2, alone.describe())
        for name, text in (("no ENDMDL", "MODEL        1\n" + first + "MODEL        2\n" + second + "ENDMDL\nEND\n"),
                           ("TER for ENDMDL", "MODEL        1\n" + first + "TER\nMODEL        2\n" + second + "TER\nEND\n")):
            with self.subTest(name):
                path = written(case, "models.pdb", text.encode())
                run = e2e.Run(self, ["--ipdb", path, "--iedm", case.map, "--odir", "out"] + FAST)
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(run.stderr_after_thread_warning(), "", run.describe())
                self.assertEqual([m.group(0) for m in read.finditer(run.stdout)],
                                 [m.group(0) for m in read.finditer(alone.stdout)])
                models = e2e.read_models(run.path("out", "Solution.pdb"))
                self.assertEqual(models, e2e.read_models(alone.path("out", "Solution.pdb")))
                self.assertEqual(len(models[0]["atoms"]), len(lines))
                self.assertLess(e2e.rmsd(e2e.coordinates(models[0]["atoms"]), case.truth), 0.5 * case.voxel)

    def test_map_at_the_edge_of_what_pdb_columns_hold(self):
        """A map so far from 0 that its placements could put atoms beyond the
        -999.999 to 9999.999 A that PDB columns hold is refused before the
        search, naming that range; the bound follows the map voxel by voxel:
        at the last origin short of it the run finds the placement and writes
        it, one voxel further it is refused."""
        def run_at(x):
            pdb, density, truth, _, _, voxel = self.synthetic_case(60, 17, origin=(x, 0.0, 0.0))
            return e2e.Run(self, ["--ipdb", pdb, "--iedm", density, "--odir", "out"] + FAST), truth, voxel

        def refused(run):
            self.assertEqual(run.status, 1, run.describe())
            self.assertIn("the coordinate columns of a PDB file hold, so the solution files could not be written",
                          run.stderr)
            self.check_refused({}, run)
            found = re.search(r" at x from (\S+) to (\S+) A, beyond the -999\.999 to 9999\.999 A ", run.stderr)
            self.assertTrue(found, run.describe())
            return float(found.group(1)), float(found.group(2))

        for beyond, upper in ((10000.0, True), (-1000.0, False)):
            with self.subTest(origin=beyond):
                low, high = refused(run_at(beyond)[0])
                voxels = math.ceil((high - 9999.999) / VOXEL if upper else (-999.999 - low) / VOXEL)
                last = beyond - voxels * VOXEL if upper else beyond + voxels * VOXEL
                run, truth, voxel = run_at(last)
                self.assertEqual(run.status, 0, run.describe())
                self.check_complete(run)
                for name in ("Rigid_solution.pdb", "Solution.pdb"):
                    xyz = e2e.coordinates(sum((m["atoms"] for m in e2e.read_models(run.path("out", name))), []))
                    self.assertTrue(((xyz >= -999.999) & (xyz <= 9999.999)).all(), name)
                models = e2e.read_models(run.path("out", "Solution.pdb"))
                self.assertLess(e2e.rmsd(e2e.coordinates(models[0]["atoms"]), truth), 0.5 * voxel)
                refused(run_at(last + VOXEL if upper else last - VOXEL)[0])

    def check_complete(self, run):
        """Every result file, every model closed, and the run log."""
        for name in RESULTS:
            self.assertTrue(os.path.exists(run.path("out", name)), name + "\n" + run.describe())
        for name in ("Rigid_solution.pdb", "Solution.pdb"):
            with open(run.path("out", name)) as f:
                records = [line[:6] for line in f]
            models = records.count("MODEL ")
            self.assertGreater(models, 0, name)
            self.assertEqual(records.count("ENDMDL"), models, name + ": a model is not closed")

    def check_found(self, case, run):
        """One warning line about the odd input, and the placement found."""
        stderr = run.stderr_after_thread_warning()
        warnings_lines = [l for l in stderr.splitlines() if l.startswith("Warning: ")]
        self.assertEqual(len(warnings_lines), 1, run.describe())
        self.assertEqual(stderr, warnings_lines[0] + "\n", run.describe())
        if hasattr(case, "non_finite"):
            self.assertIn("Warning: %d of 13824 values" % case.non_finite, run.stderr)
        models = e2e.read_models(run.path("out", "Solution.pdb"))
        self.assertTrue(models, "no solution\n" + run.describe())
        self.assertLess(e2e.rmsd(e2e.coordinates(models[0]["atoms"]), case.truth), 0.5 * case.voxel)

    def check_refused(self, row, run):
        """One "Error: " prefix on standard error (the elastic network's
        faults say "Error : ") and no result file, temporary file or lock,
        nor the output directory that the run made; a refusal that needs no
        scan comes before it.  The command-line parser reports its own errors
        with the usage text."""
        self.assertTrue(run.stderr_after_thread_warning().startswith(("Error: ", "Error : ", "PARSE ERROR: ")),
                        run.describe())
        self.assertFalse(os.path.exists(run.path("out")), run.describe())
        # Nor is a temporary file or the lock left in the working directory.
        left = [name for _, _, names in os.walk(run.cwd) for name in names
                if ".incomplete-" in name or name == ".varnelo.lock"]
        self.assertEqual(left, [], run.describe())
        if not row.get("after_scan"):
            self.assertFalse(os.path.exists(run.path("density.map")), run.describe())
            self.assertNotIn(" Scaning ", run.stdout)


if __name__ == "__main__":
    e2e.main(__doc__)
