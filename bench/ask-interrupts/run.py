#!/usr/bin/env python3
"""What `orvane --ask` adds to each local-tool interrupt.

    bench/ask-interrupts/run.py [--runs R] [--interrupts N] BUILD_DIR [BUILD_DIR...]

A scripted agents server (scripted-server.mjs) ends every run at once with
one interrupt, N times per question (default 40), and times each from its
side: from handing out the interrupt to receiving the resume. `orvane --ask`
and a minimal client (minimal-client.py: the same HTTP requests and the same
programs, nothing else) take turns asking, R times each (default 10). The
first interrupt of a question is the cold one (the first program the client
starts); the others are warm. Orvane's addition is its median time per
interrupt minus the minimal client's, which pays the same program run and
round trip. Each BUILD_DIR is a Release build (orvane and libexec/); several
builds (before and after a change) are measured side by side. run.sh runs
this in a desktop-like session (D-Bus and an unlocked keyring)."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
parser = argparse.ArgumentParser()
parser.add_argument("--runs", type=int, default=10)
parser.add_argument("--interrupts", type=int, default=40)
parser.add_argument("builds", nargs="+", type=Path)
options = parser.parse_args()

work = Path(tempfile.mkdtemp(prefix="orvane-ask-bench-"))
home = work / "home"
(home / "Documents").mkdir(parents=True)
(home / "a.txt").write_text("alpha\nbeta\ngamma\n")
for i in range(30):
    (home / "Documents" / f"letter {i}.txt").write_text("x\n" * i)

KINDS = {
    "execute (bash, wc -l)": {"mac": "execute", "command": "wc -l a.txt"},
    "ls (find + stat, 30 files)": {"mac": "ls", "path": str(home / "Documents")},
}


def clients(url):
    info = work / "Info.json"
    info.write_text(json.dumps({"OVServerURL": url}))
    env = dict(os.environ)
    orvane_env = dict(env, HOME=str(home), ORVANE_INFO=str(info))
    found = {}
    for build in options.builds:
        name = "orvane --ask" if len(options.builds) == 1 else f"orvane --ask ({build.name})"
        found[name] = ([str(build.resolve() / "orvane"), "--ask"], orvane_env)
    found["minimal client"] = (["/usr/bin/python3", str(HERE / "minimal-client.py"), url], env)
    return found


def ask(server, argv, env, question):
    extra = [question, str(home)] if "minimal-client.py" in argv[1] else [question]
    done = subprocess.run(argv + extra, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    if done.returncode != 0 or b"Done." not in done.stdout:
        sys.exit(f"{argv[0]} failed: {done.stdout[-500:]!r} {done.stderr[-500:]!r}")
    return json.loads(server.stdout.readline())["turnarounds"]


def program_alone(request):
    """The program of one interrupt, started the way the minimal client starts it."""
    if request["mac"] == "execute":
        argv = ["/bin/bash", "--noprofile", "--norc", "-c", request["command"]]
    else:
        p = request["path"]
        argv = ["/usr/bin/find", "-L", p, "-maxdepth", "1", "-not", "-path", p,
                "-exec", "/usr/bin/stat", "-c", "%s\t%Y\t%A\t%n", "{}", "+"]
    times = []
    for _ in range(100):
        start = time.perf_counter()
        subprocess.run(argv, cwd=home, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


n = options.interrupts
print(f"{options.runs} questions of {n} interrupts per client, medians in ms; "
      f"{os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}\n")
print("| interrupt | client | first interrupt (cold) | each further (warm) |")
print("|---|---|---:|---:|")
try:
    for kind, request in KINDS.items():
        server = subprocess.Popen(["node", str(HERE / "scripted-server.mjs"), json.dumps(request)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            url = server.stdout.readline().strip()
            contenders = clients(url)
            cold = {name: [] for name in contenders}
            warm = {name: [] for name in contenders}
            for r in range(options.runs):
                order = list(contenders.items())
                if r % 2:
                    order.reverse()
                for name, (argv, env) in order:
                    turnarounds = ask(server, argv, env, f"ask {n}")
                    cold[name].append(turnarounds[0])
                    warm[name] += turnarounds[1:]
            rows = {name: (statistics.median(cold[name]), statistics.median(warm[name])) for name in contenders}
            for name, (c, w) in rows.items():
                print(f"| {kind} | {name} | {c:.2f} | {w:.2f} |")
            mc, mw = rows["minimal client"]
            for name, (c, w) in rows.items():
                if name != "minimal client":
                    label = name.replace("orvane --ask", "Orvane adds")
                    print(f"| {kind} | **{label}** | **{c - mc:.2f}** | **{w - mw:.2f}** |")
            print(f"| {kind} | program alone | | {program_alone(request):.2f} |")
        finally:
            server.stdin.close()
            server.wait()
finally:
    shutil.rmtree(work)
