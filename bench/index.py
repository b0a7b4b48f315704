#!/usr/bin/env python3
"""The name index against plocate on one generated home: size, warm and cold
queries (ASCII and not), refresh after one and after 1 % changed entries,
freshness with every core busy, and the panel's answer like for like.

usage: index.py BUILD_DIR ENTRIES [RUNS]
  env: ORVANE_BENCH_ROUNDS (of each refresh row, default 3), ORVANE_BENCH_ALSO,
       ORVANE_BENCH_PARTS (default queries,refresh,freshness,panel; the sizes always)

BUILD_DIR is a Release build with benchmarks on (orvane-bench, libexec/).
The tree, the index and plocate's database go to $ORVANE_BENCH_DIR (default
/tmp/orvane-bench); the tree is generated once with make-home.py. Every
table's rows are measured in one run, the contenders in turns (race.py).
Prints Markdown tables.

$ORVANE_BENCH_ALSO=LABEL=PROGRAM adds another orvane-mdfind (another build,
another index layout) to the size and query tables, with its own index."""
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1])
n = int(sys.argv[2])
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 15
rounds = int(os.environ.get("ORVANE_BENCH_ROUNDS", "3"))  # of each refresh row
parts = os.environ.get("ORVANE_BENCH_PARTS", "queries,refresh,freshness,panel").split(",")
work = os.environ.get("ORVANE_BENCH_DIR", "/tmp/orvane-bench")
home, cache, db = f"{work}/home-{n}", f"{work}/cache-{n}", f"{work}/plocate-{n}.db"
index = f"{cache}/orvane/names.idx"
mdfind, bench = f"{build}/libexec/orvane-mdfind", f"{build}/orvane-bench"
env = dict(os.environ, HOME=home, XDG_CACHE_HOME=cache)
also = os.environ.get("ORVANE_BENCH_ALSO", "")
also_label, also_program = also.split("=", 1) if also else ("", "")
also_cache = f"{cache}-{also_label}"


def sh(*argv, **kw):
    return subprocess.run(argv, check=True, env=env, capture_output=True, text=True, **kw).stdout


def timed(argv):
    """Wall and CPU milliseconds of one run, and its output."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, text=True)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode:
        raise SystemExit(f"failed: {argv}")
    return (time.perf_counter() - start) * 1000, (usage.ru_utime + usage.ru_stime) * 1000, out


def race(title, commands, *extra):
    print(f"\n{title}\n")
    sys.stdout.flush()
    subprocess.run([sys.executable, f"{here}/race.py", "--runs", str(runs), *extra,
                    *[f"{k}={v}" for k, v in commands]], check=True, env=env)


if not os.path.isdir(home):
    subprocess.run([sys.executable, f"{here}/make-home.py", home, str(n)], check=True)
os.makedirs(cache, exist_ok=True)
os.chmod(cache, 0o700)
entries = hidden = 0
for top, dirs, files in os.walk(home):
    names = dirs + files
    entries += len(names)
    hidden += len(names) if "/." in top[len(home):] + "/" else sum(1 for x in names if x.startswith("."))
print(f"## {n} entries asked: {entries} in the tree, {hidden} hidden ({100 * hidden / entries:.1f} %)")

# Builds from nothing, in turns.
contenders = {"orvane-mdfind --update": ([mdfind, "--update"], env, index),
              "updatedb (plocate)": (["updatedb", "-l", "0", "-U", home, "-o", db], env, db)}
if also:
    os.makedirs(also_cache, mode=0o700, exist_ok=True)
    contenders[f"{also_label}: orvane-mdfind --update"] = (
        [also_program, "--update"], dict(env, XDG_CACHE_HOME=also_cache), f"{also_cache}/orvane/names.idx")
builds = {name: [] for name in contenders}
for _ in range(2):
    for name, (argv, e, f) in contenders.items():
        for stale in (f, f + ".delta"):
            if os.path.exists(stale):
                os.remove(stale)
        env_before, env = env, e
        builds[name].append(timed(argv)[:2])
        env = env_before
dsize = os.path.getsize(db)
print("\n| full build | median ms | CPU ms | file bytes | bytes per entry in the tree | file / plocate's |")
print("|---|---:|---:|---:|---:|---:|")
for name, (_, _, f) in contenders.items():
    rows, size = builds[name], os.path.getsize(f)
    print(f"| {name} | {statistics.median(r[0] for r in rows):.0f} | {statistics.median(r[1] for r in rows):.0f} "
          f"| {size} | {size / entries:.1f} | {size / dsize:.2f} |")
print(f"\n(the index holds the {entries - hidden} names that are not hidden; plocate's database all {entries})")
full_cpu = statistics.median(r[1] for r in builds["orvane-mdfind --update"])

queries = [("zebra", "rare"), ("img", "common"), ("überweisung", "non-ASCII"), ("RÉSUMÉ", "non-ASCII, upper case")]
for cold in (False, True) if "queries" in parts else ():
    for text, what in queries:
        commands = [("plocate", f"plocate -d {db} -i -b '{text}'"),
                    ("orvane-mdfind", f"{mdfind} -onlyin {home} -name '{text}'")]
        dropped = [index, index + ".delta", db]
        if also:
            commands.append((also_label, f"XDG_CACHE_HOME={also_cache} {also_program} -onlyin {home} -name '{text}'"))
            dropped += [f"{also_cache}/orvane/names.idx", f"{also_cache}/orvane/names.idx.delta"]
        race(f"### {'cold' if cold else 'warm'}: \"{text}\" ({what})", commands,
             *([x for f in dropped for x in ("--cold", f)] if cold else []))

# Refresh after changes: the keeper updates the folders its watches name
# (measured inside its process, without the check of an index it wrote
# itself); updatedb reads the tree again (reusing the folders whose time is
# the same).
folders = []
for top, dirs, _ in os.walk(home):
    dirs[:] = [d for d in dirs if not d.startswith(".")]
    folders.append(top)
rng = random.Random(7)
time.sleep(3)  # folder times written within the last 2 s are read again
for label, count in (("1 new file", 1), ("1 % new files", max(1, entries // 100))) if "refresh" in parts else ():
    rows = {"orvane update": [], "updatedb": []}
    for r in range(rounds):
        made = [os.path.join(rng.choice(folders), f"bench-change-{r}-{i}.txt") for i in range(count)]
        for path in made:
            open(path, "w").close()
        changed = sorted({os.path.dirname(p) for p in made})
        with open(f"{cache}/changed", "w") as f:
            f.write("\n".join(changed) + "\n")
        out = timed([bench, "update", home, index, f"@{cache}/changed"])[2]
        wall, cpu = (float(x) for x in re.search(r"([\d.]+) ms wall, ([\d.]+) ms CPU", out).groups())
        written = int(re.search(r"(\d+) bytes written", out).group(1))
        rows["orvane update"].append((wall, cpu, written, "merged" in out))
        wall, cpu, _ = timed(["updatedb", "-l", "0", "-U", home, "-o", db])
        rows["updatedb"].append((wall, cpu, os.path.getsize(db), False))
        for path in made:
            os.remove(path)
        timed([bench, "update", home, index, f"@{cache}/changed"])
        if r + 1 < rounds:
            timed(["updatedb", "-l", "0", "-U", home, "-o", db])
    print(f"\n### refresh after {label} ({len(changed)} folders changed), median of {rounds}\n")
    print("| command | median ms | CPU ms | CPU / orvane's full build | bytes written |")
    print("|---|---:|---:|---:|---:|")
    for name, rs in rows.items():
        cpu = statistics.median(x[1] for x in rs)
        merged = " (merged)" if any(x[3] for x in rs) else ""
        print(f"| {name}{merged} | {statistics.median(x[0] for x in rs):.1f} | {cpu:.1f} | "
              f"{100 * cpu / full_cpu:.2f} % | {statistics.median(x[2] for x in rs):.0f} |")

if "freshness" in parts:
    print("\n### freshness, a busy loop on every core\n")
    print(sh(bench, "freshness", home, index, "10", str(os.cpu_count())).strip())

for text in ("img", "zebra") if "panel" in parts else ():
    print(f"\n### the panel's answer, \"{text}\", median of {runs}\n")
    print("| command | median ms | plocate row / it |")
    print("|---|---:|---:|")
    print(sh(bench, "panel", home, text, str(runs), db).strip())
