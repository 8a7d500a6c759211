#!/usr/bin/env python3
"""Races another user against the run log: runs of the example by root into
a shared output directory (root's, mode 0777) while an unprivileged user
(nobody) keeps renaming over its "log.txt", in turn, a plain file of its own
and its own link to a file of root's of mode 600.

Each binary named by --varnelo runs --runs times (--dangle 60 --nsolutions 1
--nthread 1), the binaries taking turns run by run so that they meet the same
load.  For each binary it prints how many runs ended with status 0, how many
were refused before the search (the log was the other user's link when the
run looked) and how many ended with status 1 when the block could not be
appended, and how many run blocks landed in root's file: any is a run that
wrote, for another user, where only root may write.

Usage (as root): run_log_race.py --varnelo NAME=BIN [--varnelo NAME=BIN ...] --examples DIR [--runs N]
"""

import argparse
import os
import re
import signal
import subprocess
import tempfile

NOBODY = 65534


def attack(shared, victim):
    """In a child that becomes nobody, renames a file and a link of its own
    over shared/log.txt in turn, for ever."""
    child = os.fork()
    if child != 0:
        return child
    try:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
        log, plain, link = (os.path.join(shared, name) for name in ("log.txt", ".plain", ".link"))
        while True:
            os.close(os.open(plain, os.O_WRONLY | os.O_CREAT, 0o644))
            os.rename(plain, log)
            os.symlink(victim, link)
            os.rename(link, log)
    finally:
        os._exit(1)


def blocks(path):
    with open(path, "rb") as f:
        return len(re.findall(rb"^run of ", f.read(), re.M))


def main():
    options = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    options.add_argument("--varnelo", action="append", required=True, help="NAME=BIN")
    options.add_argument("--examples", required=True)
    options.add_argument("--runs", type=int, default=100)
    arguments = options.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("run it as root: the other user is nobody, and the file it aims at is root's")
    binaries = [(name, os.path.abspath(binary))
                for name, binary in (entry.split("=", 1) for entry in arguments.varnelo)]
    pdb, density = (os.path.abspath(os.path.join(arguments.examples, "adk", name))
                    for name in ("pdb1ake.pdb", "1ake.mrc"))

    counts = {name: {"status 0": 0, "refused before the search": 0, "failed at the log": 0, "other": 0,
                     "blocks in root's file": 0} for name, _ in binaries}
    with tempfile.TemporaryDirectory() as base:
        os.chmod(base, 0o755)
        shared, work, victim = (os.path.join(base, name) for name in ("shared", "work", "victim.txt"))
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        os.mkdir(work)
        with open(victim, "w") as f:
            f.write("precious\n")
        os.chmod(victim, 0o600)
        attacker = attack(shared, victim)
        try:
            for _ in range(arguments.runs):
                for name, binary in binaries:
                    before = blocks(victim)
                    proc = subprocess.run([binary, "--ipdb", pdb, "--iedm", density, "--odir", shared, "--dangle",
                                           "60", "--nsolutions", "1", "--nthread", "1"], cwd=work,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.PIPE, text=True, timeout=120)
                    outcome = counts[name]
                    if proc.returncode == 0:
                        outcome["status 0"] += 1
                    elif proc.stderr.startswith("Error: the run log "):
                        outcome["refused before the search"] += 1
                    elif "could not append the run's settings" in proc.stderr:
                        outcome["failed at the log"] += 1
                    else:
                        outcome["other"] += 1
                        print("%s: status %d: %s" % (name, proc.returncode, proc.stderr.strip()[-300:]))
                    outcome["blocks in root's file"] += blocks(victim) - before
        finally:
            os.kill(attacker, signal.SIGKILL)
            os.waitpid(attacker, 0)

    print("%d runs of each binary against an attacker renaming over log.txt" % arguments.runs)
    for name, outcome in counts.items():
        print("%-10s " % name + ", ".join("%s: %d" % item for item in outcome.items()))


if __name__ == "__main__":
    main()
