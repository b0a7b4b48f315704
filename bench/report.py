#!/usr/bin/env python3
"""Prints the benchmark tables of one results folder of run.sh."""
import json
import os
import re
import sys

out = sys.argv[1]


def medians(name):
    with open(os.path.join(out, name)) as f:
        return {r["command"]: r["median"] * 1000 for r in json.load(f)["results"]}


def text(name):
    with open(os.path.join(out, name)) as f:
        return f.read().strip()


for fragment in ("zebra", "img"):
    q = medians(f"query-{fragment}.json")
    spot = float(re.search(r"median ([\d.]+) ms", text(f"spotlight-{fragment}.txt")).group(1))
    rows = [("Spotlight.search (whole, index)", spot)] + list(q.items())
    print(f"\nfragment \"{fragment}\"")
    print("| command | median ms | plocate / it | fd / it | find / it |")
    print("|---|---:|---:|---:|---:|")
    for name, ms in rows:
        print(f"| {name} | {ms:.1f} | {q['plocate'] / ms:.2f} | {q['fd'] / ms:.2f} | {q['find'] / ms:.2f} |")

b = medians("build.json")
r = medians("refresh.json")
full = b["orvane-mdfind --update"]
print("\n| index (command, with its start) | orvane ms | updatedb ms | orvane / updatedb |")
print("|---|---:|---:|---:|")
print(f"| full build | {full:.0f} | {b['updatedb (plocate)']:.0f} | {full / b['updatedb (plocate)']:.2f} |")
print(f"| refresh, nothing changed | {r['orvane refresh']:.0f} | {r['updatedb refresh']:.0f} | "
      f"{r['orvane refresh'] / r['updatedb refresh']:.2f} |")
inner = {k: float(re.search(r"median ([\d.]+) ms", text(f"{k}.txt")).group(1)) for k in ("build", "refresh")}
print(f"\nin one process: full build {inner['build']:.0f} ms, refresh {inner['refresh']:.0f} ms, "
      f"refresh / full build: {100 * inner['refresh'] / inner['build']:.0f} %")
print(text("freshness.txt"))
print(text("memory.txt"))
