#!/usr/bin/env python3
"""Compares the peak memory that varnelo estimates for a run (the value line
" Estimated peak memory ", which judges whether a run fits the machine)
with the peak resident memory of the run itself, and the address space it
estimates (" Estimated address space ", judged against a limit such as
ulimit -v) with the largest address space of the run (VmPeak, read as the
process exits), and the part of it that a limit on data counts
(" Estimated writable memory ", judged against ulimit -d) with the largest
private writable memory of the run (VmData, polled and read as the process
exits, or VmPeak less what is not data, whichever is larger).

For each case it prints the options, the estimate, the measured peak (the
largest resident set of the process, from wait4) and their ratio, then the
same for the address space and for the writable memory (a binary that
prints no estimate of it judges a limit on data by its address space, which
stands in its place).  With --repeat N every case runs N times and
the largest peaks are compared: how many BLAS buffers a run maps (128 MiB
each, one for each thread inside the library at one time) depends on how
its threads happen to meet, and its VmPeak with it, while the estimate
counts the most there can be.  Every run happens under a limit on its address
space (--limit, 12 GiB by default; under a limit the program's threads
allocate from one arena) and a timeout, so that a run whose estimate falls
short cannot take the machine down.  The cases cover the example (adenylate
kinase into its 64^3 map) and the npc1 chain in its 100^3 map (the whole map
is its window): one to 32 threads, normal modes, many candidates, the
multistep search, a run without padding, the open form of adenylate kinase,
a structure of 101,321 atoms (61 copies of adenylate kinase side by side),
and maps in large boxes: the adenylate kinase map in a 300^3 box on 32
threads, and its middle 40^3 points in a 640^3 box (a 1 GB file).  Then
normal modes: 5, 20, 100 and 300 modes of adenylate kinase (all atoms, and
its C-alpha atoms alone) on 2 threads at a step of 30 degrees, where 300
modes need more than this machine has; and 300 modes into the map binned
to 4 A voxels, with 100 candidates per thread, which fit.  Last, the
example at a step of 30 degrees on 1, 2 and 8 threads, rigid and with 10
modes, each with 5 solutions and with the default 1000 (the cases named
"example", which --cases example runs alone).  The made inputs
go to a temporary directory, removed at the end.

Usage: memory_bench.py --varnelo BIN --data DIR --examples DIR [--cases NAME,...] [--limit GIB] [--repeat N]
"""

import argparse
import ctypes
import os
import re
import resource
import shutil
import subprocess
import tempfile
import time

from fit_bench import in_child, unpack_npc1

CASES = [
    ("adk", ["--nthread", "1", "--dangle", "30", "--nsolutions", "10"]),
    ("adk", ["--nthread", "3", "--dangle", "30", "--nsolutions", "10"]),
    ("adk", ["--nthread", "2", "--dangle", "30", "--nmodes", "5", "--nsolutions", "100"]),
    ("adk", ["--nthread", "2", "--dangle", "30", "--nsolutions", "100000"]),
    ("adk", ["--nthread", "2", "--dangle", "60", "--multistep", "--nsolutions", "10"]),
    ("npc1", ["--nthread", "1", "--dangle", "60", "--nsolutions", "10"]),
    ("npc1", ["--nthread", "3", "--dangle", "60", "--nsolutions", "10"]),
    ("npc1", ["--nthread", "2", "--dangle", "60", "--nmodes", "3", "--nsolutions", "10"]),
    ("npc1", ["--nthread", "3", "--dangle", "60", "--nopadding", "--nsolutions", "10"]),
    ("npc1", ["--nthread", "8", "--dangle", "10"]),
    ("adk", ["--nthread", "8", "--dangle", "20"]),
    ("open", ["--nthread", "8", "--multistep", "--nmodes", "5", "--maxrmsd", "3", "--dangle", "30"]),
    ("101k", ["--nthread", "2"]),
    ("box300", ["--nthread", "32"]),
    ("box640", ["--nthread", "1"]),
] + [(name, ["--nthread", "2", "--dangle", "30", "--nmodes", str(modes)])
     for modes in (5, 20, 100, 300) for name in ("adk", "adkca")] + [
    (name, ["--nthread", "2", "--dangle", "30", "--nmodes", "300", "--nsolutions", "100"])
    for name in ("adk4", "adkca4")] + [
    ("example", ["--nthread", str(threads), "--dangle", "30"] + modes + solutions)
    for threads in (1, 2, 8) for modes in ([], ["--nmodes", "10"]) for solutions in (["--nsolutions", "5"], [])]
# A run of the longest case takes some ten minutes; one that takes far
# longer is stopped.
TIMEOUT = 3600


def write_copies(source, target, copies, spacing):
    """Writes copies of the ATOM and HETATM lines of source side by side on a
    cubic lattice of spacing Angstrom, each copy a chain of its own."""
    with open(source) as f:
        lines = [line.rstrip("\n") for line in f if line.startswith(("ATOM", "HETATM"))]
    chains = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    serial = 0
    with open(target, "w") as f:
        for c in range(copies):
            shift = [spacing * (c % 4), spacing * (c // 4 % 4), spacing * (c // 16)]
            for line in lines:
                serial += 1
                x, y, z = (float(line[30 + 8 * k:38 + 8 * k]) + shift[k] for k in range(3))
                f.write("%s%5d%s%s%s%8.3f%8.3f%8.3f%s\n" % (line[:6], serial % 100000, line[11:21], chains[c],
                                                          line[22:30], x, y, z, line[54:]))
        f.write("END\n")


def write_c_alpha(source, target):
    """Writes the C-alpha atoms of source."""
    with open(source) as f, open(target, "w") as out:
        for line in f:
            if line.startswith("ATOM") and line[12:16] == " CA ":
                out.write(line)
        out.write("END\n")


def status_fields(pid):
    """The values of /proc/PID/status that start with Vm, in MiB; none once
    the process is gone."""
    fields = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("Vm"):
                    name, value = line.split(":")
                    fields[name] = int(value.split()[0]) / 1024.0
    except (OSError, ValueError):
        pass
    return fields


class Peaks:
    """The largest address space of a process (VmPeak) and the largest
    private writable part of it (VmData).  The system keeps no peak of the
    latter: it is the largest seen, or VmPeak less the part of the address
    space that is not data (the code and read-only data of the program and
    its libraries, which stay through a run), whichever is larger."""

    def __init__(self):
        self.space = self.data = self.other = 0.0

    def look(self, pid):
        fields = status_fields(pid)
        if "VmData" not in fields:
            return
        self.space = max(self.space, fields["VmPeak"])
        self.data = max(self.data, fields["VmData"])
        self.other = max(self.other, fields["VmSize"] - fields["VmData"])

    def largest_data(self):
        return max(self.data, self.space - self.other)


# The process is held as it exits, while its address space can still be
# read: its last moments (the refinement and the solution files) are
# often the few milliseconds that hold its largest address space.
LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
PTRACE_CONT, PTRACE_SEIZE, PTRACE_O_TRACEEXIT = 7, 0x4206, 0x40


def run(binary, words, limit):
    """(estimated MiB, peak resident MiB, estimated address space MiB, peak
    address space MiB, estimated writable MiB, peak writable MiB, refusal)
    of one run under that limit on its address space; a run the program
    refuses has its message as refusal (and the estimates, when they were
    made).  The address space is the process's VmPeak, the writable memory
    the largest VmData, read as it exits (where the system lets this process
    trace it) and, until then, as it goes."""
    cwd = tempfile.mkdtemp(prefix="varnelo_memory_")
    try:
        with open(os.path.join(cwd, "stdout.txt"), "w") as out, open(os.path.join(cwd, "stderr.txt"), "w") as err:
            proc = subprocess.Popen([binary] + words + ["--odir", "out"], cwd=cwd, stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL,
                                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
            LIBC.ptrace(PTRACE_SEIZE, proc.pid, None, PTRACE_O_TRACEEXIT)
            start, peaks = time.monotonic(), Peaks()
            while True:
                peaks.look(proc.pid)
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid and os.WIFSTOPPED(status):
                    # Held at its exit, or at a signal, which is passed on.
                    peaks.look(proc.pid)
                    LIBC.ptrace(PTRACE_CONT, pid, None, 0 if status >> 16 else os.WSTOPSIG(status))
                    continue
                if pid:
                    break
                if time.monotonic() - start > TIMEOUT:
                    proc.kill()
                time.sleep(0.005)
        with open(os.path.join(cwd, "stdout.txt")) as out:
            text = out.read()
        refusal = None
        if os.waitstatus_to_exitcode(status) != 0:
            with open(os.path.join(cwd, "stderr.txt")) as err:
                refusal = err.read().strip() or "status %d" % os.waitstatus_to_exitcode(status)
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
    values = []
    for label in ("peak memory", "address space", "writable memory"):
        found = re.search(r"Estimated %s \.+ : (\S+) MiB" % label, text)
        values.append(float(found.group(1)) if found else float("nan"))
    if values[2] != values[2]:
        values[2] = values[1]
    return values[0], usage.ru_maxrss / 1024.0, values[1], peaks.space, values[2], peaks.largest_data(), refusal


def input_files(args, scratch):
    """The structure and the map of each case by name."""
    adk_pdb = os.path.join(args.examples, "adk", "pdb1ake.pdb")
    adk_map = os.path.join(args.examples, "adk", "1ake.mrc")
    adk_ca = os.path.join(scratch, "pdb1ake_ca.pdb")
    adk4 = os.path.join(scratch, "1ake_4A.mrc")
    return {"adk": [adk_pdb, adk_map],
            "example": [adk_pdb, adk_map],
            "adkca": [adk_ca, adk_map],
            "adk4": [adk_pdb, adk4],
            "adkca4": [adk_ca, adk4],
            "open": [os.path.join(args.data, "structures", "4akeA_alg_fixed.pdb"), adk_map],
            "npc1": [os.path.join(scratch, "3jd8_A_fitted_in_map.pdb"),
                     os.path.join(scratch, "emd_6640_bin2_crop100.mrc")],
            "101k": [os.path.join(scratch, "adk61.pdb"), adk_map],
            "box300": [adk_pdb, os.path.join(scratch, "adk300.mrc")],
            "box640": [adk_pdb, os.path.join(scratch, "adk40in640.mrc")]}


def make_inputs(args, inputs, wanted):
    """Unpacks or makes the files of the wanted cases that are not in the
    project as they are."""
    import boxed_map
    unpack_npc1(args.data, os.path.dirname(inputs["npc1"][0]))
    adk_pdb, adk_map = inputs["adk"]
    if "101k" in wanted:
        write_copies(adk_pdb, inputs["101k"][0], 61, 30.0)
    if "box300" in wanted:
        boxed_map.write_boxed_map(adk_map, inputs["box300"][1], 300)
    if "box640" in wanted:
        boxed_map.write_boxed_map(adk_map, inputs["box640"][1], 640, block=40)
    write_c_alpha(adk_pdb, inputs["adkca"][0])
    boxed_map.write_binned_map(adk_map, inputs["adk4"][1], 2)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--varnelo", required=True)
    parser.add_argument("--data", required=True, help="tests/data of the project")
    parser.add_argument("--examples", required=True, help="examples/ of the project")
    parser.add_argument("--cases", help="the inputs to run, of " + ",".join(sorted({c for c, _ in CASES})))
    parser.add_argument("--limit", type=float, default=12.0, help="the limit on each run's address space, GiB")
    parser.add_argument("--repeat", type=int, default=1,
                        help="runs of each case, of which the largest peaks are reported")
    args = parser.parse_args()
    # The runs happen in directories of their own.
    for name in ("varnelo", "data", "examples"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    scratch = tempfile.mkdtemp(prefix="varnelo_memory_data_")
    try:
        wanted = set(args.cases.split(",")) if args.cases else {c for c, _ in CASES}
        inputs = input_files(args, scratch)
        in_child(make_inputs, args, inputs, wanted)

        columns = "%-7s %-52s %9s %9s %6s %9s %9s %6s %9s %9s %6s"
        print(columns % ("case", "options", "estimate", "peak", "ratio", "est. AS", "VmPeak", "ratio",
                         "est. WM", "VmData", "ratio"))
        print(columns % ("", "", "MiB", "MiB", "", "MiB", "MiB", "", "MiB", "MiB", ""))
        for name, options in CASES:
            if name not in wanted:
                continue
            pdb, density = inputs[name]
            runs = [run(args.varnelo, ["--ipdb", pdb, "--iedm", density] + options, int(args.limit * 1024 ** 3))
                    for _ in range(args.repeat)]
            estimate, _, space_estimate, _, data_estimate, _, refusal = runs[-1]
            peak, space, data = (max(r[k] for r in runs) for k in (1, 3, 5))
            if refusal:
                print("%-7s %-52s %9.0f %9s %6s %9.0f %9s %6s %9.0f %9s %6s   %s" % (
                    name, " ".join(options), estimate, "refused", "", space_estimate, "", "", data_estimate, "",
                    "", refusal[:160]), flush=True)
            else:
                print("%-7s %-52s %9.0f %9.0f %6.2f %9.0f %9.0f %6.2f %9.0f %9.0f %6.2f" % (
                    name, " ".join(options), estimate, peak, estimate / peak, space_estimate, space,
                    space_estimate / space, data_estimate, data, data_estimate / data), flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
