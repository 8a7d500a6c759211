"""A real reader of the mode animation: gemmi opens the file that
printAtomPositions wrote and finds one model per frame, numbered 1, 2, ...,
each holding every atom, the first and last frame of each mode at rest and
every frame displaced in proportion to sin(2 pi j / 99 - pi).

usage: gemmi_animation_client.py TOOL STRUCTURE
TOOL is ModeAnimationTool.  Any failed check ends with status 1.
"""
import math
import os
import subprocess
import sys
import tempfile

import gemmi

TOOL, STRUCTURE = sys.argv[1], sys.argv[2]
MODES, FRAMES = 2, 100
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def positions(model):
    return [atom.pos for chain in model for residue in chain for atom in residue]


def model_number(model):
    return model.num if hasattr(model, "num") else int(model.name)


def swing(j):
    return math.sin(j * 2 * math.pi / (FRAMES - 1) - math.pi)


with tempfile.TemporaryDirectory() as work:
    path = os.path.join(work, "animation.pdb")
    run = subprocess.run([TOOL, STRUCTURE, path, str(MODES)], capture_output=True, text=True)
    check(run.returncode == 0, "tool failed: %s" % run.stderr)
    animation = gemmi.read_structure(path)
    rest = positions(gemmi.read_structure(STRUCTURE)[0])

    check(len(animation) == MODES * FRAMES, "%d models" % len(animation))
    numbers = [model_number(m) for m in animation]
    check(numbers == list(range(1, MODES * FRAMES + 1)), "model numbers %s" % numbers[:5])
    for i in range(MODES):
        frames = [positions(animation[FRAMES * i + j]) for j in range(FRAMES)]
        check(all(len(f) == len(rest) for f in frames), "mode %d: atom counts" % i)
        for j in (0, FRAMES - 1):
            gap = max(a.dist(b) for a, b in zip(frames[j], rest))
            check(gap < 2e-3, "mode %d frame %d: %.4f from rest" % (i, j, gap))
        # Frame 25 is near the extreme (sin = -1); the mode swings its most
        # mobile atom by 2 angstroms.
        extreme = [a - b for a, b in zip(frames[25], rest)]
        largest = max(d.length() for d in extreme)
        check(abs(largest - 2 * abs(swing(25))) < 5e-3, "mode %d: swing %.4f" % (i, largest))
        for j in range(FRAMES):
            ratio = swing(j) / swing(25)
            gap = max((a - b - d * ratio).length() for a, b, d in zip(frames[j], rest, extreme))
            check(gap < 3e-3, "mode %d frame %d: %.4f off the swing" % (i, j, gap))

for failure in failures:
    print("FAILED: " + failure)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
