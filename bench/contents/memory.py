#!/usr/bin/env python3
"""Peak memory of the content indexer on the largest files it reads.

    memory.py ORVANE-INDEX-CONTENTS [WORK] [KIND...]

Makes one file of each kind at the largest size the indexer reads (just
under 50 MB; an HTML page of 8.4 MB too), each alone in a home folder of its
own under WORK (default: a temporary folder), and runs
`orvane-index-contents --update` on it with a fresh index. For each it
prints:
  - peak RSS: the largest resident set of the indexer or of a document
    reader it started (`/usr/bin/time`, whose getrusage covers the
    children a process waited for);
  - peak RSS, indexer + reader: their sum, sampled every 5 ms from /proc
    (a reader runs while the indexer waits for it);
  - the time taken.
Then asks the index for a word planted at the end of each file, to show that
the whole text was indexed.
"""
import importlib.util
import itertools
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("corpus", os.path.join(HERE, "make-corpus.py"))
corpus = importlib.util.module_from_spec(spec)
spec.loader.exec_module(corpus)

MB = 1 << 20
LARGEST = 50 * MB - 64 * 1024  # what the indexer still reads
END_WORD = "zyxwvutend"


def vocabulary(rng, n=60_000):
    syllables = ["qua", "zor", "vel", "mix", "tup", "rhe", "bly", "oon", "kas", "dre", "fip", "gwu", "yst", "ple",
                 "an", "de", "ri", "to", "mu", "sel"]
    words = set()
    while len(words) < n:
        words.add("".join(rng.choice(syllables) for _ in range(rng.randint(2, 5))))
    return sorted(words)


def prose(rng, size):
    """Words of a Zipf-like vocabulary of 60,000 made-up words, in lines."""
    words = vocabulary(rng)
    weights = list(itertools.accumulate(1 / (i + 1) for i in range(len(words))))
    out, total = [], 0
    while total < size:
        line = " ".join(rng.choices(words, cum_weights=weights, k=12)) + "\n"
        out.append(line)
        total += len(line)
    return "".join(out)[:size]


def hashes(rng, size):
    """A log in which nearly every word is new: commit ids, as a history dump holds."""
    out, total = [], 0
    while total < size:
        line = f"commit {rng.getrandbits(160):040x} merged\n"
        out.append(line)
        total += len(line)
    return "".join(out)[:size]


def html(rng, size):
    """A page of small table cells, the costliest shape for a parser that builds a tree."""
    words = prose(rng, size // 2).split()
    head = "<!DOCTYPE html><html><head><title>Large table</title></head><body><table>\n"
    out, total = [head], len(head)
    for i in range(0, len(words), 6):
        row = "<tr>" + "".join(f"<td>{w}</td>" for w in words[i : i + 6]) + "</tr>\n"
        if total + len(row) > size - 200:
            break
        out.append(row)
        total += len(row)
    out.append(f"</table><p>{END_WORD}</p></body></html>\n")
    return "".join(out)


def pdf(rng, size):
    paragraphs, total = [], 0
    text = prose(rng, size * 4 // 5)
    for i in range(0, len(text), 3000):
        paragraphs.append(text[i : i + 3000].replace("\n", " "))
    paragraphs.append(END_WORD)
    return corpus.pdf_bytes(paragraphs, "Large report")


def make(kind, path, rng):
    if kind in ("text", "hashes"):
        body = (prose if kind == "text" else hashes)(rng, LARGEST - 64)
        with open(path, "w") as f:
            f.write(body + f"\n{END_WORD}\n")
    elif kind in ("html", "html-8.4"):
        with open(path, "w") as f:
            f.write(html(rng, LARGEST if kind == "html" else int(8.4 * MB)))
    elif kind == "pdf":
        with open(path, "wb") as f:
            f.write(pdf(rng, LARGEST))
    elif kind in ("odt", "docx"):
        # The largest part the readers unpack (64 MB), compressed.
        text = prose(rng, 50 * MB)
        paragraphs = [text[i : i + 2000] for i in range(0, len(text), 2000)] + [END_WORD]
        (corpus.write_odt if kind == "odt" else corpus.write_docx)(path, paragraphs)
    elif kind == "epub":
        text = prose(rng, 50 * MB)
        body = "".join(f"<p>{text[i : i + 2000]}</p>\n" for i in range(0, len(text), 2000))
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
            z.writestr("OEBPS/chapter.xhtml", f"<html><body>{body}<p>{END_WORD}</p></body></html>")
    else:
        raise SystemExit(f"unknown kind {kind}")


def notes(home, rng, count=100_000):
    """A home of many small notes, for what a pass over a whole home holds."""
    words = vocabulary(rng, 20_000)
    for i in range(count):
        folder = os.path.join(home, "Notes", f"{i // 1000:03d}")
        if i % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"note {i}.txt"), "w") as f:
            f.write(" ".join(rng.choices(words, k=40)) + "\n")


NAMES = {"text": "large.txt", "hashes": "history.log", "html": "large.html", "html-8.4": "page.html",
         "pdf": "large.pdf", "odt": "large.odt", "docx": "large.docx", "epub": "large.epub"}


def tree_rss(pid):
    """Resident KiB of a process and all below it."""
    total = 0
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = [int(p) for p in f.read().split()]
    except OSError:
        return total
    return total + sum(tree_rss(child) for child in children)


def measure(indexer, home, cache):
    """Time, the largest resident set of the indexer or a reader it waited
    for (from /usr/bin/time, which is small when it forks: the exec'd
    program's peak is counted from the forked copy of its parent), and
    the largest sum over both sampled."""
    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=cache)
    with tempfile.NamedTemporaryFile("r") as out:
        start = time.monotonic()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", out.name, indexer, "--update"], env=env,
                                stdout=subprocess.DEVNULL)
        peak = [0]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], tree_rss(proc.pid))
                time.sleep(0.005)

        sampler = threading.Thread(target=sample)
        sampler.start()
        proc.wait()
        done.set()
        sampler.join()
        seconds = time.monotonic() - start
        maxrss = int(out.read().split()[-1])
    return seconds, maxrss / 1024, peak[0] / 1024, proc.returncode


def found(indexer, home, cache, word):
    mdfind = os.path.join(os.path.dirname(indexer), "orvane-mdfind")
    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=cache)
    out = subprocess.run([mdfind, word], env=env, capture_output=True, text=True).stdout
    return bool(out.strip())


def measure_home(indexer, work, rng):
    """A full build of a home of 100,000 notes, then the largest log added."""
    home, cache = os.path.join(work, "home"), os.path.join(work, "cache")
    if not os.path.exists(home):
        notes(home, rng)
    big = os.path.join(home, NAMES["hashes"])
    if os.path.exists(big):
        os.remove(big)
    shutil.rmtree(cache, ignore_errors=True)
    os.makedirs(cache, mode=0o700)
    seconds, maxrss, tree, code = measure(indexer, home, cache)
    print(f"| 100,000 notes, full build | 0.2 KiB each | {maxrss:.1f} MiB | {tree:.1f} MiB | {seconds:.1f} s | |",
          flush=True)
    make("hashes", big, rng)
    seconds, maxrss, tree, code = measure(indexer, home, cache)
    last = "yes" if found(indexer, home, cache, END_WORD) else "no"
    size = os.path.getsize(big) / MB
    print(f"| then hashes ({NAMES['hashes']}) added | {size:.1f} MiB | {maxrss:.1f} MiB | {tree:.1f} MiB "
          f"| {seconds:.1f} s | {last} |", flush=True)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    indexer = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="orvane-memory-")
    kinds = sys.argv[3:] or list(NAMES) + ["home"]
    rng = random.Random(13)
    print(f"| file | size | peak RSS | peak RSS, indexer + reader | time | last word found |")
    print(f"|---|---:|---:|---:|---:|---|")
    for kind in kinds:
        if kind == "home":
            measure_home(indexer, os.path.join(work, "home"), rng)
            continue
        home = os.path.join(work, kind, "home")
        cache = os.path.join(work, kind, "cache")
        path = os.path.join(home, NAMES[kind])
        if not os.path.exists(path):
            os.makedirs(home, exist_ok=True)
            make(kind, path, rng)
        shutil.rmtree(cache, ignore_errors=True)
        os.makedirs(cache, mode=0o700)
        seconds, maxrss, tree, code = measure(indexer, home, cache)
        if code != 0:
            raise SystemExit(f"{kind}: the indexer ended with {code}")
        last = "yes" if found(indexer, home, cache, END_WORD) else "no"
        size = os.path.getsize(path) / MB
        print(f"| {kind} ({NAMES[kind]}) | {size:.1f} MiB | {maxrss:.1f} MiB | {tree:.1f} MiB | {seconds:.1f} s | {last} |",
              flush=True)


if __name__ == "__main__":
    main()
