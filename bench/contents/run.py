#!/usr/bin/env python3
"""Content search side by side: Orvane's content index (orvane-mdfind),
ripgrep and Recoll on the corpus of make-corpus.py.

    [KEEP_RECOLL=1] run.py [--queries] DATA MDFIND [RUNS]

DATA is make-corpus.py's folder (DATA/home, DATA/planted.json); MDFIND is a
Release orvane-mdfind. The indexes go to DATA/orvane-cache and DATA/recoll.
Prints Markdown tables: index build, index size, one changed file, queries
(whole process, warm and cold, contenders interleaved run by run) and recall.
Cold runs first evict the corpus and every index from the page cache
(posix_fadvise DONTNEED on each file), so only these files are cold.

With --queries, only the queries and the recall are measured, against the
indexes an earlier run left in DATA (nothing is built or changed).

Orvane's queries are measured twice, in turns with the peers: answered by a
running content keeper (orvane-index-contents --keep, as while the
application runs) and by orvane-mdfind alone (its socket moved aside, as
when the application is not running).
"""
import contextlib
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

ARGS = [a for a in sys.argv[1:] if a != "--queries"]
QUERIES_ONLY = len(ARGS) < len(sys.argv) - 1
DATA = os.path.abspath(ARGS[0]) if len(ARGS) > 0 else sys.exit(__doc__)
MDFIND = os.path.abspath(ARGS[1]) if len(ARGS) > 1 else sys.exit(__doc__)
RUNS = int(ARGS[2]) if len(ARGS) > 2 else 20
HOME = os.path.join(DATA, "home")
CACHE = os.path.join(DATA, "orvane-cache")
RECOLL = os.path.join(DATA, "recoll")
ORVANE_ENV = {**os.environ, "HOME": HOME, "XDG_CACHE_HOME": CACHE}
KEEPER = os.path.join(os.path.dirname(MDFIND), "orvane-index-contents")
SOCKET = os.path.join(CACHE, "orvane", "contents.socket")
SOCKET_ASIDE = SOCKET + ".aside"
DOCUMENT_TYPES = (".pdf", ".odt", ".docx")
HTML_TYPES = (".html", ".htm", ".xhtml")
# An orvane-mdfind without a content index answers --status with its usage:
# then only the peers are measured.
ORVANE = not subprocess.run([MDFIND, "--status"], capture_output=True, env=ORVANE_ENV).stderr.startswith(b"usage:")


def run(argv, env=None, check=True):
    started = time.perf_counter()
    p = subprocess.run(argv, env=env, capture_output=True)
    seconds = time.perf_counter() - started
    if check and p.returncode not in (0, 1):
        raise SystemExit(f"{' '.join(argv)}: exit {p.returncode}\n{p.stderr.decode(errors='replace')[-2000:]}")
    return seconds, p.stdout.decode("utf-8", "surrogateescape")


def du(path):
    total = 0
    for folder, _, files in os.walk(path):
        for f in files:
            total += os.lstat(os.path.join(folder, f)).st_blocks * 512
    return total


def evict(*roots):
    for root in roots:
        for folder, _, files in os.walk(root):
            for f in files:
                try:
                    fd = os.open(os.path.join(folder, f), os.O_RDONLY | os.O_NOFOLLOW)
                except OSError:
                    continue
                try:
                    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
                finally:
                    os.close(fd)


def count_files():
    return sum(len(files) for _, _, files in os.walk(HOME))


def recoll_config():
    os.makedirs(RECOLL, exist_ok=True)
    with open(os.path.join(RECOLL, "recoll.conf"), "w") as f:
        # Recoll lowers its own priority by default; the contenders run alike.
        # Its default type guess for files without a known extension runs the
        # xdg-mime shell script per file; "file -i" is its documented, faster
        # alternative.
        f.write(f"topdirs = {HOME}\nnoaspell = 1\nidxniceprio = 0\nsystemfilecommand = file -i\n")


# Each contender's query for TEXT, as one whole process.
def orvane_query(text):
    return [MDFIND, "-onlyin", HOME, text]


def recoll_query(text):
    return ["recollq", "-c", RECOLL, "-b", "-n", "1000000", text]


def rg_query(text):
    return ["rg", "-l", "-i", "-w", "-e", text, HOME]


@contextlib.contextmanager
def keeper():
    """The content keeper of HOME, running until the block ends, once its
    first pass over the tree is done."""
    p = subprocess.Popen([KEEPER, "--keep"], env=ORVANE_ENV, stdout=subprocess.PIPE, text=True)
    try:
        for line in p.stdout:
            if line.startswith("complete "):
                break
        else:
            raise SystemExit(f"{KEEPER} --keep ended before its first pass: exit {p.wait()}")
        if not os.path.exists(SOCKET):
            raise SystemExit(f"{KEEPER} --keep does not answer searches: no {SOCKET}")
        yield
    finally:
        if os.path.exists(SOCKET_ASIDE):
            os.rename(SOCKET_ASIDE, SOCKET)
        p.terminate()
        p.wait()


def served(yes):
    """Lets the keeper answer the next searches, or moves its socket aside so
    that orvane-mdfind searches on its own (it keeps listening meanwhile)."""
    if yes and os.path.exists(SOCKET_ASIDE):
        os.rename(SOCKET_ASIDE, SOCKET)
    elif not yes and os.path.exists(SOCKET):
        os.rename(SOCKET, SOCKET_ASIDE)


def paths(output):
    return {line[len("file://"):] if line.startswith("file://") else line for line in output.splitlines() if line.strip()}


def build():
    shutil.rmtree(CACHE, ignore_errors=True)
    files = count_files()
    rows = []
    orvane_s = None
    if ORVANE:
        evict(HOME)
        orvane_s, _ = run([MDFIND, "--update"], env=ORVANE_ENV)
        rows.append(("orvane-mdfind --update", orvane_s, du(CACHE)))
    # With KEEP_RECOLL=1, Recoll's index and build time from an earlier run
    # of the same corpus are kept (its build is the long part of a run).
    kept = os.path.join(DATA, "recoll-build.json")
    if os.environ.get("KEEP_RECOLL") == "1" and os.path.exists(kept):
        with open(kept) as f:
            recoll_s = json.load(f)["seconds"]
    else:
        shutil.rmtree(RECOLL, ignore_errors=True)
        recoll_config()
        evict(HOME)
        recoll_s, _ = run(["recollindex", "-c", RECOLL, "-z"])
        with open(kept, "w") as f:
            json.dump({"seconds": recoll_s}, f)
    rows.append(("recollindex -z", recoll_s, du(os.path.join(RECOLL, "xapiandb"))))
    print(f"\n### Full index build ({files:,} files, cold page cache)\n")
    print("| indexer | time | files/s | index size |\n|---|---|---|---|")
    for name, s, size in rows:
        print(f"| {name} | {s:.1f} s | {files / s:,.0f} | {size / 2**20:,.1f} MiB |")
    if ORVANE:
        print(f"\nRatios: build speed Orvane/Recoll {recoll_s / orvane_s:.2f}x; index size Orvane/Recoll {rows[0][2] / rows[1][2]:.2f}.")
    return orvane_s, recoll_s


def one_change(orvane_full, recoll_full, planted):
    note = os.path.join(HOME, next(p["file"] for p in planted if p["kind"] == "txt"))
    word = "zyqqelbrand"
    with open(note, "a") as f:
        f.write(f"\nA late note about {word}.\n")
    if ORVANE:
        o_s, _ = run([MDFIND, "--update"], env=ORVANE_ENV)
        _, found_o = run(orvane_query(word), env=ORVANE_ENV)
    r_s, _ = run(["recollindex", "-c", RECOLL])
    _, found_r = run(recoll_query(word))
    print("\n### One changed file (a note gains a new word; incremental run of each indexer)\n")
    print("| indexer | time to indexed | share of a full build | new word found |\n|---|---|---|---|")
    if ORVANE:
        print(f"| orvane-mdfind --update | {o_s:.2f} s | {100 * o_s / orvane_full:.2f} % | {note in paths(found_o)} |")
    print(f"| recollindex (incremental) | {r_s:.2f} s | {100 * r_s / recoll_full:.2f} % | {note in paths(found_r)} |")


def queries(planted):
    rare = planted[0]["phrase"]
    cases = [(f"rare pair ({rare})", rare)]
    cases += [(f"common pair ({pair})", pair) for pair in ("memory allocation", "license kernel", "zlib parser")]
    # (name, argv for a text, environment, whether the keeper answers)
    contenders = []
    if ORVANE:
        contenders += [("orvane-mdfind, keeper answering", orvane_query, ORVANE_ENV, True),
                       ("orvane-mdfind alone", orvane_query, ORVANE_ENV, False)]
    contenders += [("recollq", recoll_query, None, None), ("rg -l -i -w", rg_query, None, None)]
    for label, text in cases:
        for cold in (False, True):
            times = {name: [] for name, _, _, _ in contenders}
            hits = {}
            runs = RUNS if not cold else max(3, RUNS // 4)
            for name, query, env, keep in contenders:  # warm-up, and the hit counts
                if keep is not None:
                    served(keep)
                _, out = run(query(text), env=env)
                hits[name] = len(paths(out))
            for _ in range(runs):
                for name, query, env, keep in contenders:
                    if keep is not None:
                        served(keep)
                    if cold:
                        evict(HOME, CACHE, RECOLL)
                    s, _ = run(query(text), env=env)
                    times[name].append(s)
            served(True)
            print(f"\n### Query: {label}, {'cold' if cold else 'warm'} ({runs} runs each, interleaved)\n")
            print("| contender | median | min | hits | rg / this |\n|---|---|---|---|---|")
            rg = statistics.median(times["rg -l -i -w"])
            for name, _, _, _ in contenders:
                m = statistics.median(times[name])
                print(f"| {name} | {1000 * m:.1f} ms | {1000 * min(times[name]):.1f} ms | {hits[name]:,} | {rg / m:.1f}x |")


def plain_text(path):
    lower = path.lower()
    if lower.endswith(DOCUMENT_TYPES + HTML_TYPES):
        return False
    try:
        with open(path, "rb") as f:
            head = f.read(512).lower()
    except OSError:
        return False
    return b"<!doctype html" not in head and b"<html" not in head


def has_nul(path):
    with open(path, "rb") as f:
        return b"\0" in f.read()


def recall(planted):
    print("\n### Recall of planted phrases (one file each)\n")
    print("| type | phrases | orvane-mdfind | recollq | rg -l -i -w |\n|---|---|---|---|---|")
    by_kind = {}
    for p in planted:
        by_kind.setdefault(p["kind"], []).append(p)
    for kind, items in by_kind.items():
        found = {"o": 0, "r": 0, "g": 0}
        for p in items:
            file = os.path.join(HOME, p["file"])
            phrase = f'"{p["phrase"]}"'
            found["o"] += ORVANE and file in paths(run(orvane_query(phrase), env=ORVANE_ENV)[1])
            found["r"] += file in paths(run(recoll_query(phrase))[1])
            found["g"] += file in paths(run(rg_query(p["phrase"]))[1])
        print(f"| {kind} | {len(items)} | {found['o']} | {found['r']} | {found['g']} |")

    if not ORVANE:
        return
    print("\n### Plain-text files: orvane-mdfind WORD against rg -l -i -w WORD\n")
    print("Plain text: neither a document (pdf, odt, docx) nor an HTML page (by its extension, or a doctype or")
    print("<html> tag in its first 512 bytes): pages are read with their tags dropped, and ripgrep also finds")
    print("words in tags, attributes, scripts and styles.\n")
    print("Ripgrep stops reading a file at a buffer holding a NUL byte; Orvane reads the text around a few")
    print("NULs (GNU Info manuals mark their index with them).\n")
    print("| word | rg | orvane-mdfind | both | only rg | only Orvane (by name; holding a NUL) |\n|---|---|---|---|---|---|")
    for word in ("license", "kernel", "parser", "zlib", "thread"):
        g = {p for p in paths(run(rg_query(word))[1]) if plain_text(p)}
        o = {p for p in paths(run(orvane_query(word), env=ORVANE_ENV)[1]) if os.path.isfile(p) and plain_text(p)}
        only_o = o - g
        by_name = {p for p in only_o if word in os.path.basename(p).lower()}
        with_nul = {p for p in only_o - by_name if has_nul(p)}
        print(f"| {word} | {len(g):,} | {len(o):,} | {len(g & o):,} | {len(g - o):,} | {len(only_o):,} ({len(by_name):,}; {len(with_nul):,}) |")
        for p in sorted(g - o)[:3]:
            print(f"|  | only rg: `{os.path.relpath(p, HOME)}` |  |  |  |  |")
        for p in sorted(only_o - by_name - with_nul)[:3]:
            print(f"|  | only Orvane: `{os.path.relpath(p, HOME)}` |  |  |  |  |")


def load():
    return ", ".join(f"{l:.2f}" for l in os.getloadavg())


def machine():
    rg = subprocess.run(["rg", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    recoll = subprocess.run(["recollq", "-v"], capture_output=True, text=True)
    recoll = (recoll.stdout + recoll.stderr).strip().splitlines()[0]
    print(f"{os.cpu_count()} CPUs, Linux {platform.release()}; {rg}; {recoll}.")
    print(f"Load average (1, 5, 15 min) at the start: {load()}.")


def main():
    with open(os.path.join(DATA, "planted.json")) as f:
        planted = json.load(f)
    machine()
    if QUERIES_ONLY:
        for index in ([CACHE] if ORVANE else []) + [os.path.join(RECOLL, "xapiandb")]:
            if not os.path.isdir(index):
                sys.exit(f"--queries needs the indexes of an earlier run: {index} is missing")
        with keeper() if ORVANE else contextlib.nullcontext():
            queries(planted)
            recall(planted)
        print(f"\nLoad average at the end: {load()}.")
        return
    orvane_full, recoll_full = build()
    # The keeper reacts to the changed file itself: it runs only meanwhile.
    with keeper() if ORVANE else contextlib.nullcontext():
        queries(planted)
        recall(planted)
    one_change(orvane_full, recoll_full, planted)


if __name__ == "__main__":
    main()
