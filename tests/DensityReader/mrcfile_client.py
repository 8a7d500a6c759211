"""A real client of the map files: mrcfile opens maps that the CCP4 writer
saved, and the CCP4 reader opens maps that mrcfile wrote.

usage: mrcfile_client.py TOOL MAPS_DIR
TOOL is DensityReaderMapTool; MAPS_DIR holds the real fixtures.  Any failed
check, and a missing mrcfile, ends with status 1.
"""
import io
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import mrcfile

TOOL, MAPS = sys.argv[1], sys.argv[2]
checks = {"passed": 0, "failed": 0}


def check(condition, what):
    if condition:
        checks["passed"] += 1
    else:
        checks["failed"] += 1
        print("FAILED: " + what)


def describe(path):
    run = subprocess.run([TOOL, "describe", path], capture_output=True, text=True)
    check(run.returncode == 0 and run.stderr == "", "describe %s: %s" % (path, run.stderr))
    fields = {}
    for line in run.stdout.splitlines():
        key, *words = line.split()
        fields[key] = words
    return fields


def copy(source, target):
    run = subprocess.run([TOOL, "copy", source, target], capture_output=True, text=True)
    check(run.returncode == 0 and run.stderr == "", "copy %s: %s" % (source, run.stderr))


def open_saved(path):
    """Opens a file the writer saved, as strict MRC2014 readers do: mrcfile
    without its permissive mode, with no warning, and every check of its
    validation passed (machine stamp, format version, statistics of the
    data included)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        mrc = mrcfile.open(path, permissive=False)
    messages = [str(w.message) for w in caught]
    check(messages == [], "%s: warnings %s" % (path, messages))
    report = io.StringIO()
    check(mrc.validate(print_file=report), "%s: mrcfile validation: %s" % (path, report.getvalue()))
    return mrc


def header_words(h):
    return {
        "counts": (int(h.nx), int(h.ny), int(h.nz)),
        "starts": (int(h.nxstart), int(h.nystart), int(h.nzstart)),
        "intervals": (int(h.mx), int(h.my), int(h.mz)),
        "cell": (float(h.cella.x), float(h.cella.y), float(h.cella.z)),
        "angles": (float(h.cellb.alpha), float(h.cellb.beta), float(h.cellb.gamma)),
        "axes": (int(h.mapc), int(h.mapr), int(h.maps)),
    }


def compare_copy(original_path, copy_path, keep_origin):
    """The copy keeps header words 1 to 19 and the values; its statistics are
    those of the values; ISPG 1, NSYMBT 0, MRC2014 version and the
    little-endian machine stamp."""
    with mrcfile.open(original_path, permissive=True) as original:
        expected = header_words(original.header)
        data = np.array(original.data, dtype=np.float32)
        origin = tuple(float(v) for v in (original.header.origin.x, original.header.origin.y,
                                          original.header.origin.z))
    saved = open_saved(copy_path)
    got = header_words(saved.header)
    for key in expected:
        check(got[key] == expected[key], "%s %s: %s != %s" % (copy_path, key, got[key], expected[key]))
    check(int(saved.header.mode) == 2, copy_path + ": mode")
    check(int(saved.header.ispg) == 1, copy_path + ": ispg")
    check(int(saved.header.nsymbt) == 0, copy_path + ": nsymbt")
    check(int(saved.header.nversion) == 20140, copy_path + ": nversion")
    check(bytes(saved.header.machst) == b"\x44\x44\x00\x00", copy_path + ": machine stamp")
    stats = (float(saved.header.dmin), float(saved.header.dmax))
    check(stats == (float(data.min()), float(data.max())), "%s: min, max %s" % (copy_path, stats))
    check(np.isclose(float(saved.header.dmean), data.mean(dtype=np.float64), rtol=1e-6, atol=1e-7),
          copy_path + ": mean")
    check(np.isclose(float(saved.header.rms), data.std(dtype=np.float64), rtol=1e-6), copy_path + ": rms")
    check(bytes(saved.header.map) == b"MAP ", copy_path + ": map word")
    saved_origin = (float(saved.header.origin.x), float(saved.header.origin.y), float(saved.header.origin.z))
    check(saved_origin == (origin if keep_origin else (0.0, 0.0, 0.0)),
          "%s origin %s (original %s)" % (copy_path, saved_origin, origin))
    check(saved.data.dtype.byteorder in ("<", "=") and saved.data.shape == data.shape, copy_path + ": layout")
    check(np.array_equal(np.asarray(saved.data, dtype=np.float32), data), copy_path + ": values")
    saved.close()


def floats(words):
    return [float(w) for w in words]


def expect_described(path, data_xyz, voxel, origin, axes=(1, 2, 3)):
    """data_xyz is the map indexed [x][y][z]."""
    d = describe(path)
    if "values" not in d:
        return
    check([int(w) for w in d["counts"]] == list(data_xyz.shape), "%s counts %s" % (path, d["counts"]))
    check([int(w) for w in d["header"][10:13]] == list(axes), "%s axes %s" % (path, d["header"]))
    check(int(d["header"][3]) == 2, path + ": mode")
    check(np.allclose(floats(d["voxel"]), voxel, rtol=0, atol=1e-6), "%s voxel %s" % (path, d["voxel"]))
    check(np.allclose(floats(d["origin"]), origin, rtol=0, atol=1e-5), "%s origin %s" % (path, d["origin"]))
    values = np.array(floats(d["values"]), dtype=np.float32).reshape(data_xyz.shape)
    check(np.array_equal(values, data_xyz), path + ": values")
    with mrcfile.open(path, permissive=True) as mrc:
        stats = (float(mrc.header.dmin), float(mrc.header.dmax), float(mrc.header.dmean))
    check(tuple(np.float32(floats(d["stats"]))) == tuple(np.float32(stats)), "%s stats %s" % (path, d["stats"]))
    return d


rng = np.random.default_rng(4)
with tempfile.TemporaryDirectory() as work:
    # Little-endian, origin in the ORIGIN words only: 5 x 6 x 7 (x, y, z).
    a = os.path.join(work, "a.mrc")
    data_a = rng.standard_normal((7, 6, 5)).astype(np.float32)  # [z][y][x]
    with mrcfile.new(a) as mrc:
        mrc.set_data(data_a)
        mrc.voxel_size = (1.5, 2.0, 2.5)
        mrc.header.origin = (10.5, -20.25, 30.0)
    expect_described(a, data_a.transpose(2, 1, 0), (1.5, 2.0, 2.5), (12.0, -18.25, 32.5))
    copy(a, os.path.join(work, "a_copy.map"))
    compare_copy(a, os.path.join(work, "a_copy.map"), keep_origin=True)

    # Big-endian with starts and no ORIGIN words: 6 x 3 x 4.
    b = os.path.join(work, "b.mrc")
    data_b = rng.standard_normal((4, 3, 6)).astype(">f4")
    with mrcfile.new(b) as mrc:
        mrc.set_data(data_b)
        mrc.voxel_size = 0.8
        mrc.header.nxstart, mrc.header.nystart, mrc.header.nzstart = -3, 4, 2
    with mrcfile.open(b) as mrc:
        check(mrc.header.mode.dtype.byteorder == ">", "b.mrc is not big-endian")
    v = np.float32(4.8) / np.float32(6)
    expect_described(b, data_b.astype(np.float32).transpose(2, 1, 0), (v, v, v),
                     (-3 * v + v, 4 * v + v, 2 * v + v))
    copy(b, os.path.join(work, "b_copy.map"))
    compare_copy(b, os.path.join(work, "b_copy.map"), keep_origin=False)

    # Columns along z, rows along x, sections along y (axes 3 1 2):
    # 3 columns, 5 rows, 4 sections make a map of 5 x 4 x 3.
    c = os.path.join(work, "c.mrc")
    data_c = rng.standard_normal((4, 5, 3)).astype(np.float32)  # [section][row][column]
    with mrcfile.new(c) as mrc:
        mrc.set_data(data_c)
        mrc.header.mapc, mrc.header.mapr, mrc.header.maps = 3, 1, 2
        mrc.header.cella = (5.0, 4.0, 3.0)
        mrc.header.mx, mrc.header.my, mrc.header.mz = 5, 4, 3
    # file value [s][r][c] is map value [r][s][c]
    expect_described(c, data_c.transpose(1, 0, 2), (1.0, 1.0, 1.0), (1.0, 1.0, 1.0), axes=(3, 1, 2))
    copy(c, os.path.join(work, "c_copy.map"))
    compare_copy(c, os.path.join(work, "c_copy.map"), keep_origin=False)

    # Real maps: axes 3 1 2 with a skewed cell and symmetry records, and a
    # map whose origin is carried by the ORIGIN words.
    for name, keep in (("EMD-3001.map", False), ("density2.mrc", True), ("non_zero_origin_map.ccp4", False)):
        target = os.path.join(work, name + ".copy")
        copy(os.path.join(MAPS, name), target)
        compare_copy(os.path.join(MAPS, name), target, keep_origin=keep)

print("%d passed, %d failed" % (checks["passed"], checks["failed"]))
sys.exit(1 if checks["failed"] else 0)
