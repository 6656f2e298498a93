#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Our upload client next to curl (active mode, PORT) against one FTP server on 127.0.0.1.

Usage: compare.py ONCE PORT USER PASSWORD WORK_DIR SERVER_ROOT
The two clients run by turns (ours, curl, ours, ...), so that both meet the same state of the
machine. Each run is a whole process, timed from its start to its end; its CPU time (user and
system) comes from the kernel's accounting of that process. Prints RESULT lines
(bench/run-all.sh): medians with the spread of the runs (lowest to highest).
"""
import filecmp
import os
import statistics
import sys
import time

ONCE, PORT, USER, PASSWORD, WORK, ROOT = sys.argv[1:7]


def run(argv):
    """Wall time and CPU time of one process, in seconds."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"compare.py: {os.path.basename(argv[0])} failed")
    return wall, usage.ru_utime + usage.ru_stime


def clients(local):
    ours = [ONCE, PORT, USER, PASSWORD, local, "ours.bin"]
    curl = ["/usr/bin/curl", "-sS", "--max-time", "60", "-P", "-", "--disable-eprt", "-T", local,
            f"ftp://{USER}:{PASSWORD}@127.0.0.1:{PORT}/curl.bin"]
    return ours, curl


def measure(local, runs):
    ours, curl = clients(local)
    times = {"ours": [], "curl": []}
    for _ in range(runs):
        times["ours"].append(run(ours))
        if not filecmp.cmp(local, os.path.join(ROOT, "ours.bin"), shallow=False):
            sys.exit("compare.py: uploaded bytes differ")
        times["curl"].append(run(curl))
    return times


def spread(values, scale, unit, digits=2):
    return (f"{statistics.median(values) * scale:.{digits}f} {unit} "
            f"({min(values) * scale:.{digits}f}–{max(values) * scale:.{digits}f})")


def result(figure, ours, curl, scale, unit, target):
    """One row: ours, curl and the ratio of each pair (the runs alternate)."""
    ratios = [a / b for a, b in zip(ours, curl)]
    met = statistics.median(ratios) <= target
    print(f"RESULT|{figure}|{spread(ours, scale, unit)}|{spread(curl, scale, unit)}|"
          f"{spread(ratios, 1, '×')}|≤ {target} ×|{'met' if met else 'MISSED'}", flush=True)


def wall(label, local, runs, target):
    times = measure(local, runs)
    result(f"upload {label}, ours vs curl (active mode, whole process each, {runs} pairs)",
           [w for w, _ in times["ours"]], [w for w, _ in times["curl"]], 1e3, "ms", target)
    return times


def cpu_per_megabyte(label, times, megabytes, runs, target):
    result(f"upload CPU per MB ({label}), ours vs curl ({runs} pairs)",
           [c / megabytes for _, c in times["ours"]], [c / megabytes for _, c in times["curl"]],
           1e3, "ms", target)


def main():
    photo = os.path.join(WORK, "photo.jpg")
    large = os.path.join(WORK, "large.bin")
    with open(photo, "wb") as f:
        f.write(os.urandom(30 * 1024))
    with open(large, "wb") as f:
        f.write(os.urandom(50 << 20))
    wall("30 KB photo", photo, 21, 1.0)
    times = wall("50 MB file", large, 11, 1.1)
    cpu_per_megabyte("50 MB file", times, 50, 11, 1.0)


if __name__ == "__main__":
    main()
