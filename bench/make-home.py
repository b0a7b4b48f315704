#!/usr/bin/env python3
"""Generates a synthetic home folder for the name-search benchmarks.

usage: make-home.py DIR ENTRIES [SEED]

The tree has the shape of a developer's and photographer's home: deep code
trees with node_modules, a few huge photo folders, documents, downloads,
music by artist and album, and hidden caches. ENTRIES counts files and
folders. Names planted for the benchmark's fragments: "zebra" (rare: 12
files) and "img" (common: thousands)."""
import os
import random
import sys

WORDS = ("report budget notes draft final invoice summary meeting plan design review index main util "
         "config test data model view service client server router helper types schema build release "
         "photo holiday family beach winter summer party trip scan letter contract resume thesis chapter "
         "lecture slides backup archive export import sample demo readme license changelog package module "
         "component widget layout style theme asset image icon logo banner track mix live remix intro "
         "überweisung résumé").split()
EXT = {
    "code": [".js", ".ts", ".py", ".cpp", ".h", ".json", ".md", ".go", ".rs", ".css", ".html", ".map"],
    "doc": [".pdf", ".docx", ".odt", ".txt", ".xlsx", ".pptx", ".md"],
    "photo": [".JPG", ".jpg", ".CR2", ".png", ".HEIC"],
    "music": [".flac", ".mp3", ".m4a"],
    "download": [".zip", ".pdf", ".tar.gz", ".deb", ".iso", ".png", ".exe"],
    "cache": ["", ".tmp", ".db", ".bin"],
}


class Maker:
    def __init__(self, root, total, seed):
        self.root = root
        self.left = total
        self.r = random.Random(seed)

    def name(self, words=None):
        words = words or self.r.randint(1, 3)
        sep = self.r.choice(["-", "_", " ", ""])
        parts = [self.r.choice(WORDS) for _ in range(words)]
        if self.r.random() < 0.3:
            parts = [p.capitalize() for p in parts]
        if self.r.random() < 0.4:
            parts.append(str(self.r.randint(1, 2026)))
        return sep.join(parts)

    def folder(self, path):
        if self.left <= 0:
            return False
        try:
            os.makedirs(path, exist_ok=True)
        except FileExistsError:
            return None  # a file of that name is there
        self.left -= 1
        return True

    def file(self, path):
        if self.left <= 0:
            return False
        try:
            os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o644))
        except (FileExistsError, IsADirectoryError, NotADirectoryError):
            return True
        self.left -= 1
        return True

    def tree(self, path, budget, kind, depth, fanout, files_per_folder):
        """A tree of about `budget` entries below `path`."""
        made = 0
        stack = [(path, depth)]
        while made < budget and self.left > 0:
            if not stack:
                # The tree is full at this depth and fanout: another one
                # beside it, so that each kind keeps its share at any size.
                stack.append((path, depth))
            folder, d = stack.pop(0) if self.r.random() < 0.5 else stack.pop()
            for _ in range(self.r.randint(files_per_folder // 2, files_per_folder * 3 // 2)):
                if made >= budget or not self.file(os.path.join(folder, self.name() + self.r.choice(EXT[kind]))):
                    break
                made += 1
            if d > 0:
                for _ in range(self.r.randint(1, fanout)):
                    sub = os.path.join(folder, self.name(1 if kind == "code" else None))
                    if made >= budget:
                        break
                    made_folder = self.folder(sub)
                    if made_folder is None:
                        continue
                    if not made_folder:
                        break
                    made += 1
                    stack.append((sub, d - 1))
        return made


def main():
    root, total = sys.argv[1], int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    m = Maker(root, total, seed)
    os.makedirs(root, exist_ok=True)
    share = lambda f: int(total * f)

    # Code: deep trees with node_modules folders.
    projects = os.path.join(root, "Projects")
    m.folder(projects)
    for p in range(max(3, total // 40000)):
        proj = os.path.join(projects, m.name(2))
        if m.folder(proj):
            m.tree(os.path.join(proj, "src") if m.folder(os.path.join(proj, "src")) else proj,
                   share(0.15) // max(3, total // 40000), "code", 7, 4, 8)
            nm = os.path.join(proj, "node_modules")
            if m.folder(nm):
                m.tree(nm, share(0.15) // max(3, total // 40000), "code", 6, 6, 6)

    # Photos: a few huge flat folders of camera names.
    pics = os.path.join(root, "Pictures")
    m.folder(pics)
    for y in range(3):
        shoot = os.path.join(pics, f"{2021 + y} Camera Roll")
        if m.folder(shoot):
            for i in range(share(0.06)):
                if not m.file(os.path.join(shoot, f"IMG_{i:05d}" + m.r.choice(EXT["photo"]))):
                    break

    # Documents, music, downloads, hidden caches.
    for top, kind, frac, depth, fan, per in (("Documents", "doc", 0.12, 5, 4, 10), ("Music", "music", 0.08, 2, 12, 12),
                                             ("Downloads", "download", 0.04, 1, 3, 400),
                                             (".cache", "cache", 0.08, 4, 8, 20),
                                             (".local/share", "cache", 0.04, 5, 5, 10)):
        path = os.path.join(root, top)
        if m.folder(path):
            m.tree(path, share(frac), kind, depth, fan, per)

    # The rare fragment, at several depths; then fill up to the count.
    spots = [root, os.path.join(root, "Documents"), pics, projects]
    for i in range(12):
        m.left += 1
        m.file(os.path.join(m.r.choice(spots), f"zebra-{i}.txt"))
    extra = os.path.join(root, "Documents", "Misc")
    m.folder(extra)
    n = 0
    while m.left > 0:
        sub = os.path.join(extra, f"box{n // 2000}")
        if n % 2000 == 0:
            m.folder(sub)
        m.file(os.path.join(sub, m.name() + m.r.choice(EXT["doc"])))
        n += 1


if __name__ == "__main__":
    main()
