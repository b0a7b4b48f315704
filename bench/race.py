#!/usr/bin/env python3
"""Runs commands in turns and prints their medians and ratios.

usage: race.py [--runs N] [--warmup N] [--cold FILE]... [--json OUT] NAME=[VAR=value...] COMMAND...

Each round runs every command once, in turn (the order rotates from round to
round), so that a change in the machine's load falls on all of them alike.
With --cold, each FILE is dropped from the page cache (posix_fadvise
DONTNEED) before every run: the command reads what it needs from the disk.
The output of the commands is read and thrown away. Time is wall-clock time
from the start to the end of the process; CPU is its user and system time.
The first command is the one the ratios are taken against ("it / first")."""
import argparse
import json
import os
import shlex
import statistics
import time


def drop(paths):
    for path in paths:
        try:
            fd = os.open(path, os.O_RDONLY)
        except FileNotFoundError:
            continue
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def run(argv, env):
    # Leading VAR=value words set the command's environment, without a
    # program in between.
    env = dict(env)
    while argv and "=" in argv[0] and not argv[0].startswith("/"):
        key, value = argv.pop(0).split("=", 1)
        env[key] = value
    devnull = os.open(os.devnull, os.O_WRONLY)
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, env, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"failed ({status}): {shlex.join(argv)}")
    return wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=15)
    p.add_argument("--warmup", type=int, default=2)
    p.add_argument("--cold", action="append", default=[])
    p.add_argument("--json")
    p.add_argument("commands", nargs="+")
    a = p.parse_args()
    named = [c.split("=", 1) for c in a.commands]
    env = dict(os.environ)
    times = {name: [] for name, _ in named}
    cpu = {name: [] for name, _ in named}
    for r in range(a.warmup + a.runs):
        order = named[r % len(named):] + named[:r % len(named)]
        for name, command in order:
            argv = shlex.split(command)
            if a.cold:
                drop(a.cold)
            wall, used = run(argv, env)
            if r >= a.warmup:
                times[name].append(wall)
                cpu[name].append(used)
    first = named[0][0]
    base = statistics.median(times[first])
    print(f"| command | median ms | CPU ms | {first} / it |")
    print("|---|---:|---:|---:|")
    result = {}
    for name, _ in named:
        m = statistics.median(times[name])
        c = statistics.median(cpu[name])
        result[name] = {"median": m, "cpu": c, "times": times[name]}
        print(f"| {name} | {m:.1f} | {c:.1f} | {base / m:.2f} |")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(result, f)


if __name__ == "__main__":
    main()
